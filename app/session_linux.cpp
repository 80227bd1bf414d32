#include "session.h"

#include <QApplication>
#include <QMessageBox>

#include <atomic>
#include <cstdlib>

#include "base/Diagnostic.h"
#include "base/EndRequests.h"

namespace morvenal::session {

namespace {

std::atomic<bool> windowUp{false};

}  // namespace

void Begin() {}

int ReportStartFailure(int argc, char* argv[], const std::string& message)
{
    base::Diagnostic(message);
    QApplication app(argc, argv);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), QString::fromStdString(message),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return 1;
}

void QuitOnSystemRequests()
{
    base::CatchEndRequests([] {
        QMetaObject::invokeMethod(
            qApp,
            [] {
                if (!windowUp)
                    std::exit(0);
                // exit() ends every loop, an error box's included.
                QCoreApplication::exit(0);
            },
            Qt::QueuedConnection);
    });
}

void WindowUp()
{
    windowUp = true;
}

void Ended() {}

}  // namespace morvenal::session

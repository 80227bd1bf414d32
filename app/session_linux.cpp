#include "session.h"

#include <QApplication>
#include <QMessageBox>

#include "base/Diagnostic.h"
#include "base/EndRequests.h"

namespace morvenal::session {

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
    base::CatchEndRequests(QuitAsClosingDoes);
}

void Ended() {}

}  // namespace morvenal::session

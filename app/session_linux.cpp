#include "session.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdlib>
#include <unistd.h>

#include "base/Diagnostic.h"
#include "base/EndRequests.h"

namespace morvenal::session {

namespace {

QtMessageHandler qtsOwn = nullptr;

// Qt says at every start where XDG_RUNTIME_DIR is unset (xvfb-run, su, a
// bare ssh session) that it takes a folder of its own in /tmp instead:
// nothing a user can or need act on, and the first line a newcomer reads.
void WithoutTheRuntimeFolderNotice(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    qtsOwn(type, context, message);
}

}  // namespace

void Begin()
{
    qtsOwn = qInstallMessageHandler(WithoutTheRuntimeFolderNotice);
    // With no session bus (xvfb-run, ssh -X, a bare window manager), the
    // first look for one (the accessibility bridge's) would launch a bus
    // daemon of its own that outlives the program, and write its address
    // into ~/.dbus: say there is none.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

bool ErrorLinesSeen()
{
    return ::isatty(STDERR_FILENO) != 0;
}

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

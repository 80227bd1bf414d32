#include "session.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "base/Diagnostic.h"
#include "base/EndRequests.h"

namespace morvenal::session {

namespace {

QtMessageHandler qtsOwn = nullptr;
// The runtime folder made for this run, when the session gave none.
std::string ownRuntime;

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
    // With no runtime folder either, Qt makes "runtime-<user>" in the
    // temporary folder and leaves it there: a folder of this run's own
    // instead, made private as the session's would be, and taken away at
    // the end.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/morvenal-runtime-XXXXXX";
        if (::mkdtemp(pattern.data())) {
            ownRuntime = pattern;
            ::setenv("XDG_RUNTIME_DIR", ownRuntime.c_str(), 1);
            // Whichever way main returns, a bad command line's too.
            std::atexit(Ended);
        }
    }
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

void Ended()
{
    if (ownRuntime.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(ownRuntime, ignored);
    ownRuntime.clear();
}

}  // namespace morvenal::session

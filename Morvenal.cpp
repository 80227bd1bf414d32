#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "ui/MessageBoxes.h"
#include "ui/Unit1.h"
#include "manifest.h"

namespace {

// Nothing of the program is up yet: say why on the terminal and in a box,
// and end without a window.
int ReportStartFailure(int argc, char* argv[], const char* message)
{
    std::fprintf(stderr, "Morvenal: %s\n", message);
    QApplication app(argc, argv);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), QString::fromUtf8(message),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return 1;
}

// SIGTERM (a desktop logout), SIGINT and SIGHUP end the program as closing
// its window does, so the port is closed and left as found.  The handler only
// writes a byte; the event loop does the rest.
int signalPipe[2] = {-1, -1};

void OnQuitSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

// Until the window is up, the only loops are those of modal boxes inside
// FormCreate, and no port is open in any of them: a signal then ends the
// program at once, rather than letting the start-up carry on behind it.
bool windowUp = false;

void QuitOnSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) < 0)
        return;  // the default action still ends the program
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        if (!windowUp)
            std::exit(0);
        // exit() ends every loop, an error box's included.
        QCoreApplication::exit(0);
    });
    struct sigaction action{};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char* argv[])
{
    try {
        WriteManifest("Morvenal", "Quendor");
    } catch (const EManifestWrite& error) {
        return ReportStartFailure(argc, argv, error.what());
    }

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quendor"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.0"));
    // A tool window does not count as a last window, so closing a message
    // box would end the program; the window ends it itself when closed.
    QApplication::setQuitOnLastWindowClosed(false);
    QuitOnSignals();

    morvenal::ui::ModalMessageBoxes boxes;
    TForm1 Form1(boxes);
    Form1.show();
    windowUp = true;
    return app.exec();
}

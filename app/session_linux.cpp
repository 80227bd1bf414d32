/*
 * Turns a signal to end into an ordinary exit of the event loop. The signal handler writes to one
 * end of a socket pair, and a notifier on the other end wakes the loop, where Qt calls are
 * allowed. QuitOnSystemRequests needs the application object, since the notifier belongs to it.
 */
#include "session.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace morvenal::session {

namespace {

// The handler only writes a byte; the event loop does the rest.
int signalPipe[2] = {-1, -1};
bool windowUp = false;

void OnQuitSignal(int)
{
    // write() may change errno just as the interrupted code is about to read it.
    const int saved = errno;
    const char byte = 1;
    // The socket does not block: when it is full the byte is lost, but those already waiting wake
    // the loop.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void Begin() {}

int ReportStartFailure(int argc, char* argv[], const std::string& message)
{
    // Printed before QApplication is made, because Qt aborts the process when it finds no display.
    std::fprintf(stderr, "Morvenal: %s\n", message.c_str());
    QApplication app(argc, argv);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), QString::fromStdString(message),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return 1;
}

void QuitOnSystemRequests()
{
    // Made before the handlers are installed, so that they have a descriptor to write to.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) < 0)
        return;  // the default action still ends the program
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        // Empties the socket until a read would block, so several signals make one quit.
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {}
        if (!windowUp)
            std::exit(0);
        // exit() ends every loop, an error box's included.
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

void WindowUp()
{
    windowUp = true;
}

void Ended() {}

}  // namespace morvenal::session

#include "session.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/Diagnostic.h"
#include "base/EndRequests.h"
#include "base/WinText_win.h"
#include "link/Device.h"
#include "Version.h"

namespace morvenal::session {

namespace {

// The end of the Windows session: once the window procedure returns from
// WM_ENDSESSION, the process may be ended at any moment, so the port is put
// back as found here and now, and the loop is asked to end as well.
class EndOfSession : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_ENDSESSION && msg->wParam) {
            link::Device::LeaveAllAsFound();
            QuitAsClosingDoes();
        }
        return false;
    }
};

}  // namespace

namespace {
bool linesSeen = false;
}  // namespace

void Begin()
{
    // Held for the life of the process: the setup program refuses to
    // install over a running copy, and looks for this to know.
    ::CreateMutexW(nullptr, FALSE, kRunningMutex);
    const HANDLE before = ::GetStdHandle(STD_ERROR_HANDLE);
    const bool redirected = before != nullptr && before != INVALID_HANDLE_VALUE;
    const bool console = ::AttachConsole(ATTACH_PARENT_PROCESS) != 0;
    if (console && !redirected) {
        // Not redirected: the console is where the lines go.
        [[maybe_unused]] FILE* reopened = std::freopen("CONOUT$", "w", stderr);
    }
    // A file or a pipe is read by whoever made it; the null device, which
    // a start with nothing to write to may be given, is read by nobody.
    const DWORD type = redirected ? ::GetFileType(before) : FILE_TYPE_UNKNOWN;
    linesSeen = console || type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

bool ErrorLinesSeen()
{
    return linesSeen;
}

// The run time's own last-chance box: the system's message box with the
// error icon, owned by no window.
int ReportStartFailure(int, char*[], const std::string& message)
{
    base::Diagnostic(message);
    ::MessageBoxW(nullptr, base::Widen(message).c_str(), L"Application Error", MB_OK | MB_ICONERROR | MB_TASKMODAL);
    return 1;
}

void QuitOnSystemRequests()
{
    // Ctrl+C, Ctrl+Break, the console window closed, a logoff or a
    // shutdown: the console's handler waits until the window and its port
    // are gone (Ended).
    base::CatchEndRequests(QuitAsClosingDoes);
    static EndOfSession filter;
    QCoreApplication::instance()->installNativeEventFilter(&filter);
}

void Ended()
{
    base::EndHandled();
}

}  // namespace morvenal::session

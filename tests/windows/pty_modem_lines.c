// Test-only, preloaded into Wine: pseudo-terminals answer the modem-line
// ioctls as a serial port with its lines up would.  Wine's WaitCommEvent
// polls TIOCMGET and gives up (error 995) on a device that has no modem
// lines, which a pseudo-terminal has not; a real port has them.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

// Unix98 pseudo-terminal slaves.  One whose other end has gone answers as a
// pulled adapter would: its lines fail.
static int IsPseudoTerminal(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

int ioctl(int fd, unsigned long request, ...)
{
    static int (*real)(int, unsigned long, ...);
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (!real)
        real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    if ((request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC)
        && IsPseudoTerminal(fd)) {
        struct pollfd line = {.fd = fd, .events = 0};
        if (poll(&line, 1, 0) == 1 && (line.revents & (POLLHUP | POLLERR))) {
            errno = EIO;
            return -1;
        }
        if (request == TIOCMGET)
            *(int*)arg = TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_DTR | TIOCM_RTS;
        return 0;
    }
    return real(fd, request, arg);
}

// Opens ports with the program's own port object from inside a session of its
// own, whose controlling terminal is the given one; prints each outcome on a
// line, then holds the session until its input closes.
//   open_probe TERMINAL PORT...

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "link/BComPort.h"

using namespace morvenal;

int main(int argc, char** argv)
{
    if (argc < 2 || ::setsid() < 0)
        return 2;
    const int terminal = ::open(argv[1], O_RDWR | O_NOCTTY);
    if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) < 0) {
        std::perror(argv[1]);
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        std::string outcome = "(no error)";
        try {
            link::TBComPort port;
            port.SetPort(argv[i]);
            port.Open();
        } catch (const link::EComPort& e) {
            outcome = e.what();
        }
        std::printf("%s\n", outcome.c_str());
    }
    std::fflush(stdout);
    char byte;
    while (::read(0, &byte, 1) > 0) {}
    return 0;
}

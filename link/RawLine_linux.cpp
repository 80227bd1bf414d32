/*
 * Translates line settings into termios flags and speeds. MakeRawLine looks up the speed, makes
 * tio raw, clears the framing bits and then sets those the settings ask for.
 */
#include "RawLine_linux.h"

namespace morvenal::link {

namespace {

speed_t SpeedOf(TBaudRate rate)
{
    switch (rate) {
    case br110:
        return B110;
    case br300:
        return B300;
    case br600:
        return B600;
    case br1200:
        return B1200;
    case br2400:
        return B2400;
    case br4800:
        return B4800;
    case br9600:
        return B9600;
    case br19200:
        return B19200;
    case br38400:
        return B38400;
    case br57600:
        return B57600;
    case br115200:
        return B115200;
    case br14400:
    case br56000:
        break;  // no such speed on termios
    }
    return B0;
}

tcflag_t SizeOf(TByteSize size)
{
    switch (size) {
    case bs5:
        return CS5;
    case bs6:
        return CS6;
    case bs7:
        return CS7;
    case bs8:
        break;
    }
    return CS8;
}

}  // namespace

bool MakeRawLine(termios& tio, const LineSettings& line)
{
    const speed_t speed = SpeedOf(line.baudRate);
    // B0 marks a rate without a constant. As an output speed it would hang up the line, so it is
    // refused before tio is changed.
    if (speed == B0)
        return false;
    ::cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // Cleared first because the settings are ORed in: a PARODD left over would turn even parity
    // into odd.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= CREAD | CLOCAL | SizeOf(line.byteSize);
    switch (line.parity) {
    case paNone:
        break;
    case paOdd:
        tio.c_cflag |= PARENB | PARODD;
        break;
    case paEven:
        tio.c_cflag |= PARENB;
        break;
    case paMark:
        // With CMSPAR set, PARODD means mark and its absence space.
        tio.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case paSpace:
        tio.c_cflag |= PARENB | CMSPAR;
        break;
    }
    // One flag covers the stop bits, so anything but sb1 becomes two.
    if (line.stopBits != sb1)
        tio.c_cflag |= CSTOPB;
    return ::cfsetispeed(&tio, speed) == 0 && ::cfsetospeed(&tio, speed) == 0;
}

}  // namespace morvenal::link

#pragma once

// The line settings of a port, in the serial-port component's own terms,
// and what an opening applies.

namespace morvenal::link {

enum TBaudRate {
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200
};
enum TByteSize { bs5, bs6, bs7, bs8 };
enum TParity { paNone, paOdd, paEven, paMark, paSpace };
enum TStopBits { sb1, sb1_5, sb2 };

// Milliseconds; ReadInterval -1 is "return what is there at once".
struct TComTimeouts {
    int ReadInterval = -1;
    int ReadTotalMultiplier = 0;
    int ReadTotalConstant = 0;
    int WriteTotalMultiplier = 100;
    int WriteTotalConstant = 1000;
    bool operator==(const TComTimeouts&) const = default;
};

struct LineSettings {
    TBaudRate baudRate = br19200;
    TByteSize byteSize = bs8;
    TParity parity = paNone;
    TStopBits stopBits = sb1;
};

// What an opening applies.  Linux gives a tty queues of its own size, and its
// reader waits in poll() whatever the timeouts say, so only Windows uses the
// queue sizes and the timeouts.
struct DeviceSetup {
    LineSettings line;
    int inBufSize = 2048;
    int outBufSize = 2048;
    TComTimeouts timeouts;
};

}  // namespace morvenal::link

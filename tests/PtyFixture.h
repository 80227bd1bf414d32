#pragma once

// Real pseudo-terminals, and another program's hold on one, so the serial
// layer is exercised on real ttys and never on the machine's own.  A
// TempFolder of links to them stands in for /dev.

#include <cstdint>
#include <string>
#include <vector>

#include "ProcessProbes.h"
#include "TempFolder.h"

class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& SlavePath() const { return slavePath_; }
    int Master() const { return master_; }
    // Writes every byte into the line, as the device would send them.
    void Write(const std::vector<std::uint8_t>& bytes) const;
    // Waits, without running any event loop, until the other end has read
    // every byte written (a reader thread took them); false when it has not
    // within ten seconds.  As a user other than root it cannot look past
    // the other end's exclusive mode, and gives the reader a moment instead.
    bool WaitUntilRead() const;
    // The other end goes away, as when a USB adapter is pulled.
    void HangUp();

private:
    int master_ = -1;
    std::string slavePath_;
};

// Holds a tty the way another program would: open, and locked by flock or
// TIOCEXCL.
class OtherOpener {
public:
    enum Lock { Flock, Exclusive };
    OtherOpener(const std::string& path, Lock lock);
    ~OtherOpener();
    OtherOpener(const OtherOpener&) = delete;
    OtherOpener& operator=(const OtherOpener&) = delete;

private:
    int fd_ = -1;
    Lock lock_;
};

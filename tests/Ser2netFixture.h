#pragma once

// The real ser2net on 127.0.0.1 for the tests: a configuration and free
// ports of the test's own, serving a link in a folder of the test's, which
// the test points at a pseudo-terminal or at nothing.

#include <QProcess>
#include <QStringList>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "PtyFixture.h"
#include "TempFolder.h"

// A port on 127.0.0.1 that nothing listens on now.
inline int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    ::close(fd);
    return ntohs(at.sin_port);
}

// Whether something listens on 127.0.0.1:port, from the kernel's table: a
// connection to ask would have ser2net open the device, and a quick one
// after it may find the device still held by the first.
inline int Sockets(int port, const char* state)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    int found = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, now;
        fields >> slot >> local >> remote >> now;
        found += (local == wanted || (std::string(state) == "06" && remote == wanted)) && now == state;
    }
    return found;
}

inline bool Listening(int port)
{
    return Sockets(port, "0A") > 0;
}

// Connections to the server at port closed lately: they wait out their time
// on the side that closed first.
inline int ClosedByServer(int port)
{
    return Sockets(port, "06");
}

// ser2net serving the device that the link in folder names, raw and over
// RFC 2217, on two ports of its own.
class Ser2net {
public:
    explicit Ser2net(const TempFolder& folder) : device_((folder.Path() / "ttyUSB0").string())
    {
        const std::string config = (folder.Path() / "ser2net.yaml").string();
        std::ofstream(config) << "connection: &raw\n"
                              << "  accepter: tcp,127.0.0.1," << raw_ << "\n"
                              << "  connector: serialdev," << device_ << ",19200n81,local\n"
                              << "connection: &rfc2217\n"
                              << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfc2217_ << "\n"
                              << "  connector: serialdev," << device_ << ",19200n81,local\n";
        args_ = {"-n", "-d", "-c", QString::fromStdString(config)};
    }
    ~Ser2net() { Stop(); }
    bool Start()
    {
        server_.setProcessChannelMode(QProcess::MergedChannels);
        server_.start("ser2net", args_);
        return server_.waitForStarted()
            && QTest::qWaitFor([&] { return Listening(raw_) && Listening(rfc2217_); }, 10000);
    }
    void Stop()
    {
        if (server_.state() == QProcess::NotRunning)
            return;
        server_.kill();
        server_.waitForFinished();
    }
    // The device the server opens: a pseudo-terminal, or nothing.
    void Plug(const Pty& pty)
    {
        std::filesystem::remove(device_);
        std::filesystem::create_symlink(pty.SlavePath(), device_);
    }
    void Unplug() { std::filesystem::remove(device_); }
    std::string Raw() const { return "tcp://127.0.0.1:" + std::to_string(raw_); }
    int RawPort() const { return raw_; }
    std::string Rfc2217() const { return "rfc2217://127.0.0.1:" + std::to_string(rfc2217_); }

private:
    std::string device_;
    int raw_ = FreePort();
    int rfc2217_ = FreePort();
    QStringList args_;
    QProcess server_;
};

#pragma once

// A listening socket of the test's own on 127.0.0.1, on a port the kernel
// picks: a server that a test plays by hand (accepts, sends, closes).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

class LoopbackListener {
public:
    // Accepts without blocking: Accept() is polled while an event loop runs.
    LoopbackListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0
            && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) == 0 && ::listen(fd_, 1) == 0;
        port_ = ntohs(at.sin_port);
    }
    ~LoopbackListener() { Close(); }
    // Nobody listens any more: a connection is refused.
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool Listening() const { return listening_; }
    // "tcp://127.0.0.1:PORT", or with another scheme.
    std::string Name(const char* scheme) const { return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_); }
    // A client's socket, or -1 when none has connected yet.
    int Accept() const { return ::accept(fd_, nullptr, nullptr); }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    bool listening_ = false;
};

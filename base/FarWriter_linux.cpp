#include "base/FarWriter.h"
#include "base/WriteAll_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace morvenal::base {

namespace {

// What a file's thread in the writing process is asked: an operation and
// the bytes that go with it; it answers with a value and an errno.
enum class Op : std::uint8_t { Create = 1, Write, CutTo, Close, Replace, Remove };
constexpr std::size_t kHeader = 9;   // the operation, and the bytes' length
constexpr std::size_t kAnswer = 12;  // the value, and an errno

// The program's end of the line to the writing process, over which each
// file's own line is handed.
// Gone (-1) once the writing process is: the program then writes itself.
std::atomic<int> control{-1};
std::mutex controlMutex;
int writer = 0;  // its process id

bool SendAll(int fd, const void* data, std::size_t size)
{
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t sent = ::send(fd, at, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        at += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool ReadAll(int fd, void* data, std::size_t size)
{
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(fd, at, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

void PutNumber(char* out, std::uint64_t value, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t GetNumber(const char* in, std::size_t bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return value;
}

// ---- the writing process ----------------------------------------------------

mode_t createdMode = 0666;  // as umask leaves it, reckoned at the start

// WriteAll, with errno as the error told back.
bool WriteWhole(int fd, const char* data, std::size_t size, std::size_t& written, int& error)
{
    if (WriteAll(fd, data, size, written))
        return true;
    error = errno;
    return false;
}

// The folders above path, made as QDir::mkpath makes them.
void MakeFolders(const std::filesystem::path& folder)
{
    if (folder.empty() || ::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST)
        return;
    if (errno == ENOENT) {
        MakeFolders(folder.parent_path());
        ::mkdir(folder.c_str(), 0777);
    }
}

int Replace(const std::filesystem::path& path, const char* data, std::size_t size)
{
    const std::filesystem::path folder = path.parent_path();
    MakeFolders(folder);
    std::string temporary = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    std::size_t written = 0;
    int error = 0;
    if (WriteWhole(fd, data, size, written, error) && (::fchmod(fd, createdMode) != 0 || ::fsync(fd) != 0))
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(temporary.c_str());
    return error;
}

// One file's requests, in order, until the program's end of its line
// closes; what was handed over before is still written.
void ServeFile(int line)
{
    int fd = -1;
    std::vector<char> bytes;
    for (;;) {
        std::array<char, kHeader> header{};
        if (!ReadAll(line, header.data(), header.size()))
            break;
        const auto op = static_cast<Op>(header[0]);
        const std::uint64_t length = GetNumber(header.data() + 1, 8);
        std::int64_t value = 0;
        int error = 0;
        if (op == Op::Write) {
            // Through a block at a time: a capture's batch may be large.
            std::array<char, 1 << 16> block{};
            std::uint64_t left = length;
            bool failed = fd < 0;
            if (failed)
                error = EBADF;
            bool broken = false;
            while (left > 0) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
                if (!ReadAll(line, block.data(), n)) {
                    broken = true;
                    break;
                }
                left -= n;
                std::size_t written = 0;
                if (!failed && !WriteWhole(fd, block.data(), n, written, error))
                    failed = true;
                value += static_cast<std::int64_t>(written);
            }
            if (broken)
                break;
        } else {
            bytes.resize(static_cast<std::size_t>(length));
            if (!ReadAll(line, bytes.data(), bytes.size()))
                break;
            const std::string text(bytes.begin(), bytes.end());
            switch (op) {
            case Op::Create:
                if (fd >= 0)
                    ::close(fd);
                fd = ::open(text.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
                value = fd >= 0 ? 0 : -1;
                error = fd >= 0 ? 0 : errno;
                break;
            case Op::CutTo:
                if (fd >= 0 && ::ftruncate(fd, static_cast<off_t>(GetNumber(bytes.data(), 8))) != 0)
                    error = errno;
                [[fallthrough]];
            case Op::Close:
                if (fd >= 0)
                    ::close(fd);
                fd = -1;
                break;
            case Op::Replace: {
                // The path's length, the path, the bytes.
                const std::size_t pathLength = static_cast<std::size_t>(GetNumber(bytes.data(), 8));
                error = Replace(std::string(bytes.data() + 8, pathLength), bytes.data() + 8 + pathLength,
                                bytes.size() - 8 - pathLength);
                value = error == 0 ? 0 : -1;
                break;
            }
            case Op::Remove: {
                const std::filesystem::path path(text);
                value = ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : -1;
                ::rmdir(path.parent_path().c_str());
                break;
            }
            case Op::Write:
                break;
            }
        }
        std::array<char, kAnswer> answer{};
        PutNumber(answer.data(), static_cast<std::uint64_t>(value), 8);
        PutNumber(answer.data() + 8, static_cast<std::uint32_t>(error), 4);
        if (!SendAll(line, answer.data(), answer.size()))
            break;
    }
    if (fd >= 0)
        ::close(fd);
    ::close(line);
}

int ReceiveLine(int from)
{
    char byte = 0;
    iovec part{&byte, 1};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> room{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = room.data();
    message.msg_controllen = room.size();
    ssize_t got = 0;
    do
        got = ::recvmsg(from, &message, MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    if (got <= 0)
        return -1;
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (!header || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
        return -1;
    int line = -1;
    std::memcpy(&line, CMSG_DATA(header), sizeof line);
    return line;
}

[[noreturn]] void ServeWrites(int from)
{
    // Its number first: the program knows then that it runs.
    const std::int32_t me = static_cast<std::int32_t>(::getpid());
    SendAll(from, &me, sizeof me);
    // Out of the terminal's group and deaf to the signals that end the
    // program: what it was handed is written before it goes.
    ::setsid();
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        ::signal(signal, SIG_IGN);
    ::prctl(PR_SET_NAME, "morvenal-writer", 0, 0, 0);
    // Nothing of the program's output: a pipe it writes to ends when the
    // program does.
    if (const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0)
        for (const int fd : {0, 1, 2})
            ::dup2(null, fd);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    createdMode = 0666 & ~mask;
    std::mutex mutex;
    std::condition_variable done;
    int serving = 0;
    for (;;) {
        const int line = ReceiveLine(from);
        if (line < 0)
            break;
        {
            std::lock_guard lock(mutex);
            ++serving;
        }
        try {
            std::thread([&, line] {
                ServeFile(line);
                std::lock_guard lock(mutex);
                --serving;
                done.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the file's line closes, and its writer
            // is told the file could not be written.
            ::close(line);
            std::lock_guard lock(mutex);
            --serving;
        }
    }
    // The program has ended: what it handed over is finished, then this.
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return serving == 0; });
    ::_exit(0);
}

// ---- the program's side -----------------------------------------------------

// A line of its own to the writing process, for one file; -1 when there is
// no writing process, or it is gone.
int OpenLine()
{
    if (control.load() < 0)
        return -1;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    char byte = 0;
    iovec part{&byte, 1};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> room{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = room.data();
    message.msg_controllen = room.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &pair[1], sizeof(int));
    ssize_t sent = 0;
    {
        std::lock_guard lock(controlMutex);
        const int to = control.load();
        do
            sent = to < 0 ? -1 : ::sendmsg(to, &message, MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        // The writing process is gone (it could not start, or was killed):
        // from now on the program writes its files itself.
        if (sent != 1 && to >= 0) {
            control = -1;
            ::close(to);
        }
    }
    ::close(pair[1]);
    if (sent != 1) {
        ::close(pair[0]);
        return -1;
    }
    return pair[0];
}

struct Answer {
    bool heard = false;  // false: the line broke
    std::int64_t value = 0;
    int error = 0;
};

Answer Ask(int line, Op op, std::string_view first, std::string_view second = {})
{
    std::array<char, kHeader> header{};
    header[0] = static_cast<char>(op);
    PutNumber(header.data() + 1, first.size() + second.size(), 8);
    Answer answer;
    std::array<char, kAnswer> heard{};
    if (!SendAll(line, header.data(), header.size()) || !SendAll(line, first.data(), first.size())
        || !SendAll(line, second.data(), second.size()) || !ReadAll(line, heard.data(), heard.size())) {
        answer.error = EPIPE;
        return answer;
    }
    answer.heard = true;
    answer.value = static_cast<std::int64_t>(GetNumber(heard.data(), 8));
    answer.error = static_cast<int>(GetNumber(heard.data() + 8, 4));
    return answer;
}

std::string Number(std::uint64_t value)
{
    std::string text(8, '\0');
    PutNumber(text.data(), value, 8);
    return text;
}

}  // namespace

void StartWritingProcess()
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    // Twice: the writing process is nobody's child, so it is never left
    // unreaped when it ends before the program.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pair[0]);
        if (::fork() == 0)
            ServeWrites(pair[1]);
        ::_exit(0);
    }
    ::close(pair[1]);
    if (child < 0) {
        ::close(pair[0]);
        return;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    std::int32_t pid = 0;
    if (!ReadAll(pair[0], &pid, sizeof pid)) {
        ::close(pair[0]);
        return;
    }
    writer = pid;
    control = pair[0];
}

int WritingProcessId()
{
    return control.load() >= 0 ? writer : 0;
}

bool FarWriting()
{
    return control.load() >= 0;
}

bool WrittenFile::Create(const std::filesystem::path& path, int& error)
{
    Close();
    channel_ = OpenLine();
    if (channel_ >= 0) {
        const Answer answer = Ask(channel_, Op::Create, path.native());
        if (!answer.heard || answer.value < 0) {
            error = answer.error != 0 ? answer.error : EIO;
            Close();
            return false;
        }
        return true;
    }
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    error = fd_ < 0 ? errno : 0;
    return fd_ >= 0;
}

std::size_t WrittenFile::Write(const char* data, std::size_t size, int& error)
{
    if (channel_ >= 0) {
        const Answer answer = Ask(channel_, Op::Write, std::string_view(data, size));
        error = answer.error;
        return answer.heard ? static_cast<std::size_t>(answer.value) : 0;
    }
    std::size_t written = 0;
    if (fd_ < 0)
        error = EBADF;
    else
        WriteWhole(fd_, data, size, written, error);
    return written;
}

void WrittenFile::CutTo(std::uint64_t size)
{
    if (channel_ >= 0) {
        Ask(channel_, Op::CutTo, Number(size));
    } else if (fd_ >= 0) {
        [[maybe_unused]] const int cut = ::ftruncate(fd_, static_cast<off_t>(size));
    }
    Close();
}

void WrittenFile::Close()
{
    if (channel_ >= 0) {
        Ask(channel_, Op::Close, {});
        ::close(channel_);
        channel_ = -1;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

Far FarReplace(const std::filesystem::path& path, std::string_view bytes, int& error)
{
    const int line = OpenLine();
    if (line < 0)
        return Far::NoWriter;
    const Answer answer = Ask(line, Op::Replace, Number(path.native().size()) + path.native(), bytes);
    ::close(line);
    error = answer.heard ? answer.error : EPIPE;
    return answer.heard && answer.value == 0 ? Far::Done : Far::Failed;
}

Far FarRemove(const std::filesystem::path& path)
{
    const int line = OpenLine();
    if (line < 0)
        return Far::NoWriter;
    const Answer answer = Ask(line, Op::Remove, path.native());
    ::close(line);
    return answer.heard && answer.value == 0 ? Far::Done : Far::Failed;
}

}  // namespace morvenal::base

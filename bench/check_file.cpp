// morvenal-check on a long capture, measured; see the README's "Benchmark".
//
//   check_file [LINES] [FOLDER]
//
// Writes a capture of LINES codegrams (default 55 million: a day at the
// device's full rate, 640 a second) into FOLDER (default $TMPDIR or /tmp),
// with a fault of every kind now and then, and has morvenal-check judge it;
// then the same at a tenth of the length.  For each: the file's size, the
// wall time, MB/s and lines/s, and the checker's peak resident memory, which
// must be the same for both lengths; and beside it the time of wc -l, what
// merely reading the lines costs.  The file is removed afterwards
// (CHECK_FILE_KEEP=1 keeps it).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "reception/Codegram.h"
#include "reception/LineFormat.h"

extern char** environ;

using namespace morvenal;
namespace fs = std::filesystem;

namespace {

// A sweep at 6 RPM, 640 codegrams a second; every 100003rd line a wrong
// tag, every 200009th a short chunk, every 500009th a pause of 150 ms.
std::uint64_t WriteCapture(const fs::path& path, std::uint64_t lines)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string text = reception::CaptureFirstLine(reception::WallClock::now(), "port COM5, connected");
    text += '\n';
    double ms = 0;
    std::uint64_t bytes = 0;
    for (std::uint64_t line = 1; line <= lines; ++line) {
        ms += line % 500009 == 0 ? 150 : 1000.0 / 640;
        const auto code = static_cast<std::int32_t>((line * 16384 / 6400) % 16384);
        auto codegram = reception::EncodeCodegram(code);
        std::size_t size = codegram.size();
        if (line % 100003 == 0)
            codegram[1] ^= 0x01;
        if (line % 200009 == 0)
            size = 2;
        reception::AppendCaptureChunk(text, ms, reception::ChunkView(codegram.data(), size));
        if (text.size() > (1 << 20)) {
            out << text;
            bytes += text.size();
            text.clear();
        }
    }
    out << text;
    bytes += text.size();
    out.close();
    if (!out) {
        std::fprintf(stderr, "check_file: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    return bytes;
}

struct Judged {
    double seconds = 0;
    long peakKiB = 0;
    int status = -1;
};

Judged Run(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The summary is not what is measured; its stderr (the faults' lines)
    // neither.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    Judged judged;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "check_file: cannot start %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    judged.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    judged.peakKiB = usage.ru_maxrss;
    judged.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return judged;
}

}  // namespace

int main(int argc, char* argv[])
{
    const auto lines = static_cast<std::uint64_t>(argc > 1 ? std::strtod(argv[1], nullptr) : 55e6);
    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder = argc > 2 ? argv[2] : (tmp ? tmp : "/tmp");
    const fs::path path = folder / ("morvenal-check-bench-" + std::to_string(getpid()) + ".txt");
    int failures = 0;
    for (const std::uint64_t n : {lines / 10, lines}) {
        const std::uint64_t bytes = WriteCapture(path, n);
        // The first read from the disk is the disk's cost, not the checker's:
        // one run to warm the cache, then the one measured.
        Run({MORVENAL_CHECK, "--replay", path.string()});
        const Judged judged = Run({MORVENAL_CHECK, "--replay", path.string()});
        // What merely reading the lines costs, for scale.
        const Judged counted = Run({"/usr/bin/wc", "-l", path.string()});
        if (!std::getenv("CHECK_FILE_KEEP"))
            fs::remove(path);
        // 1 once the faults put in begin; anything else is no verdict.
        if (judged.status != 0 && judged.status != 1) {
            std::fprintf(stderr, "check_file: morvenal-check ended with %d\n", judged.status);
            ++failures;
        }
        const double mb = static_cast<double>(bytes) / 1e6;
        std::printf("check-file lines=%-9llu %7.0f MB  %6.2f s  %5.0f MB/s  %5.2f M lines/s  peak %6.1f MiB  "
                    "wc -l %5.2f s (x%.1f)\n",
                    static_cast<unsigned long long>(n), mb, judged.seconds, mb / judged.seconds,
                    static_cast<double>(n) / judged.seconds / 1e6, static_cast<double>(judged.peakKiB) / 1024,
                    counted.seconds, judged.seconds / counted.seconds);
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}

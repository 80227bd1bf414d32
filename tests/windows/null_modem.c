// Test-only: pairs of pseudo-terminals joined like two serial ports on a
// null-modem cable, for Wine to present as COM ports.
//   null_modem CONTROL_DIR COMa:COMb [COMc:COMd ...]
// Writes CONTROL_DIR/ports ("COMa /dev/pts/N" a line) once the pairs exist,
// then relays until killed.  What one end of a pair is written the other end
// reads.  Requests, as files in CONTROL_DIR:
//   send-COMa    its bytes are written into COMa's line, then it is removed
//   hangup-COMa  COMa's line is hung up (its master closed): the program on
//                it sees the other end go away
//   plugback-COMa  a line hung up is made anew, as an adapter plugged back
//                in: a new pseudo-terminal, which the prefix's COM link
//                ($WINEPREFIX/dosdevices/coma) now names
// Each slave is held open here as well, so a line never reads as hung up
// merely because nobody has opened it yet.  Ended by SIGTERM, it writes each
// line's speed at that moment to CONTROL_DIR/speed-COMa, so a test can see
// whether the program on it left the line as it found it.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

enum { kMaxLines = 16 };

struct Line {
    char name[16];
    int master;
    int slave;
    int partner;  // index of the other end
};

static struct Line lines[kMaxLines];
static int count;
static volatile sig_atomic_t ending;

static void OnTerm(int signal)
{
    (void)signal;
    ending = 1;
}

static long Baud(speed_t speed)
{
    static const struct {
        speed_t speed;
        long baud;
    } table[] = {{B1200, 1200},   {B2400, 2400},   {B4800, 4800},   {B9600, 9600},
                 {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
    for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i)
        if (table[i].speed == speed)
            return table[i].baud;
    return -1;
}

static void WriteSpeeds(const char* dir)
{
    char path[4096];
    for (int i = 0; i < count; ++i) {
        struct termios tio;
        if (lines[i].master < 0 || tcgetattr(lines[i].master, &tio) < 0)
            continue;
        snprintf(path, sizeof path, "%s/speed-%s", dir, lines[i].name);
        FILE* out = fopen(path, "w");
        if (out) {
            fprintf(out, "%ld\n", Baud(cfgetospeed(&tio)));
            fclose(out);
        }
    }
}

static void Die(const char* what)
{
    fprintf(stderr, "null_modem: %s: %s\n", what, strerror(errno));
    exit(1);
}

static void OpenLine(struct Line* line)
{
    line->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line->master < 0 || grantpt(line->master) < 0 || unlockpt(line->master) < 0)
        Die("posix_openpt");
    struct termios tio;
    if (tcgetattr(line->master, &tio) < 0)
        Die("tcgetattr");
    cfmakeraw(&tio);
    if (tcsetattr(line->master, TCSANOW, &tio) < 0)
        Die("tcsetattr");
    line->slave = open(ptsname(line->master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line->slave < 0)
        Die("open slave");
}

static void MakeLine(const char* name, int partner)
{
    struct Line* line = &lines[count++];
    snprintf(line->name, sizeof line->name, "%.15s", name);
    line->partner = partner;
    OpenLine(line);
}

// The prefix's link for the line, made to name its pseudo-terminal now.
static void Relink(const struct Line* line)
{
    const char* prefix = getenv("WINEPREFIX");
    if (!prefix)
        return;
    char link[4096], temporary[4096 + 8], lower[16];
    size_t i = 0;
    for (; line->name[i] && i + 1 < sizeof lower; ++i)
        lower[i] = (char)(line->name[i] >= 'A' && line->name[i] <= 'Z' ? line->name[i] - 'A' + 'a' : line->name[i]);
    lower[i] = '\0';
    snprintf(link, sizeof link, "%s/dosdevices/%s", prefix, lower);
    snprintf(temporary, sizeof temporary, "%s.new", link);
    unlink(temporary);
    if (symlink(ptsname(line->master), temporary) == 0)
        rename(temporary, link);
}

static void WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // a line hung up on purpose takes nothing
        data += n;
        size -= (size_t)n;
    }
}

static void HandleRequests(const char* dir)
{
    char path[4096], buffer[65536];
    for (int i = 0; i < count; ++i) {
        snprintf(path, sizeof path, "%s/send-%s", dir, lines[i].name);
        const int in = open(path, O_RDONLY | O_CLOEXEC);
        if (in >= 0) {
            ssize_t n;
            while ((n = read(in, buffer, sizeof buffer)) > 0)
                if (lines[i].master >= 0)
                    WriteAll(lines[i].master, buffer, (size_t)n);
            close(in);
            unlink(path);
        }
        snprintf(path, sizeof path, "%s/hangup-%s", dir, lines[i].name);
        if (lines[i].master >= 0 && access(path, F_OK) == 0) {
            close(lines[i].master);
            close(lines[i].slave);
            lines[i].master = lines[i].slave = -1;
            // Done: a line plugged back in stays until asked again.
            unlink(path);
        }
        snprintf(path, sizeof path, "%s/plugback-%s", dir, lines[i].name);
        if (lines[i].master < 0 && access(path, F_OK) == 0) {
            OpenLine(&lines[i]);
            Relink(&lines[i]);
            unlink(path);
        }
    }
}

int main(int argc, char* argv[])
{
    if (argc < 3) {
        fprintf(stderr, "usage: null_modem CONTROL_DIR COMa:COMb ...\n");
        return 2;
    }
    for (int i = 2; i < argc && count + 2 <= kMaxLines; ++i) {
        char pair[64];
        snprintf(pair, sizeof pair, "%s", argv[i]);
        char* colon = strchr(pair, ':');
        if (!colon) {
            fprintf(stderr, "null_modem: %s is not COMa:COMb\n", argv[i]);
            return 2;
        }
        *colon = '\0';
        MakeLine(pair, count + 1);
        MakeLine(colon + 1, count - 1);
    }
    char path[4096], temporary[4096];
    snprintf(path, sizeof path, "%s/ports", argv[1]);
    snprintf(temporary, sizeof temporary, "%s/ports.new", argv[1]);
    FILE* ports = fopen(temporary, "w");
    if (!ports)
        Die(temporary);
    for (int i = 0; i < count; ++i)
        fprintf(ports, "%s %s\n", lines[i].name, ptsname(lines[i].master));
    fclose(ports);
    rename(temporary, path);

    struct sigaction action = {.sa_handler = OnTerm};
    sigaction(SIGTERM, &action, NULL);
    char buffer[65536];
    while (!ending) {
        struct pollfd polls[kMaxLines];
        for (int i = 0; i < count; ++i)
            polls[i] = (struct pollfd){.fd = lines[i].master, .events = POLLIN};
        const int ready = poll(polls, (nfds_t)count, 20);
        if (ready < 0 && errno != EINTR)
            Die("poll");
        for (int i = 0; i < count && ready > 0; ++i) {
            if (lines[i].master < 0 || !(polls[i].revents & POLLIN))
                continue;
            const ssize_t n = read(lines[i].master, buffer, sizeof buffer);
            const struct Line* other = &lines[lines[i].partner];
            if (n > 0 && other->master >= 0)
                WriteAll(other->master, buffer, (size_t)n);
        }
        HandleRequests(argv[1]);
    }
    WriteSpeeds(argv[1]);
    return 0;
}

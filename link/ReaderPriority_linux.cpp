#include "ReaderPriority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace morvenal::link {

namespace {

// Enough to be run before busy threads of the default class, modest beside
// anything the system itself runs in real time.
constexpr int kFifoPriority = 1;
// The nice value asked for when a negative one is allowed.
constexpr int kNicest = -10;

std::uint64_t Limit(int resource)
{
    rlimit limit{};
    if (::getrlimit(resource, &limit) < 0)
        return 0;
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace

ReaderPriority ChooseReaderPriority(std::uint64_t rtprioLimit, std::uint64_t niceLimit)
{
    if (rtprioLimit >= static_cast<std::uint64_t>(kFifoPriority))
        return {ReaderPriority::Kind::Fifo, kFifoPriority};
    // RLIMIT_NICE n allows a nice value down to 20 - n.
    if (niceLimit > 20) {
        const std::uint64_t below = niceLimit - 20;
        const int nice = below >= static_cast<std::uint64_t>(-kNicest) ? kNicest : -static_cast<int>(below);
        return {ReaderPriority::Kind::Nice, nice};
    }
    return {};
}

void RaiseThisThreadAsAllowed()
{
    const ReaderPriority priority = ChooseReaderPriority(Limit(RLIMIT_RTPRIO), Limit(RLIMIT_NICE));
    switch (priority.kind) {
    case ReaderPriority::Kind::Default:
        return;
    case ReaderPriority::Kind::Fifo: {
        sched_param param{};
        param.sched_priority = priority.value;
        ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
        return;
    }
    case ReaderPriority::Kind::Nice:
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), priority.value);
        return;
    }
}

}  // namespace morvenal::link

#include "ReaderPriority.h"

namespace morvenal::link {

// Windows wakes a waiting thread at once when its wait is signalled: the
// reader keeps the priority it was born with.
ReaderPriority ChooseReaderPriority(std::uint64_t, std::uint64_t)
{
    return {};
}

void RaiseThisThreadAsAllowed() {}

}  // namespace morvenal::link

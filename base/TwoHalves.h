#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

namespace morvenal::base {

// A second thread costs about 50 µs to start and join; below about a
// millisecond of work it buys nothing.
inline constexpr std::uint64_t kWorthASecondCoreNs = 1'000'000;

// Runs part(from, to) over [first, last): in one go here when the range is
// worth less than a millisecond at nsPerItem, else [first, mid) here and
// [mid, last) on a second thread.  Gives both results, the first half's
// first; the second is empty when the range was not split.  What the second
// thread throws is thrown here, after it has been joined.
template <typename Part>
auto TwoHalves(std::uint64_t first, std::uint64_t last, std::uint64_t nsPerItem, Part part)
{
    using Result = decltype(part(first, last));
    using Both = std::pair<Result, std::optional<Result>>;
    if (last <= first || (last - first) * nsPerItem < kWorthASecondCoreNs)
        return Both{part(first, last), std::nullopt};
    const std::uint64_t mid = first + (last - first) / 2;
    std::optional<Result> second;
    std::exception_ptr failure;
    std::thread helper([&] {
        try {
            second = part(mid, last);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    std::optional<Result> firstHalf;
    try {
        firstHalf = part(first, mid);
    } catch (...) {
        helper.join();
        throw;
    }
    helper.join();
    if (failure)
        std::rethrow_exception(failure);
    return Both{std::move(*firstHalf), std::move(second)};
}

}  // namespace morvenal::base

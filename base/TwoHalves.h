#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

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

// Runs part(from, to) over [first, last) in as many pieces as the machine
// has cores, but no more than the range has milliseconds of work at
// nsPerItem: the first piece here, each other on a thread of its own.
// Gives the pieces' bounds and results, in order.  What a thread throws is
// thrown here, once every thread has been joined.
template <typename Result>
struct Piece {
    std::uint64_t from;
    std::uint64_t to;
    Result result;
};
template <typename Part>
auto InParts(std::uint64_t first, std::uint64_t last, std::uint64_t nsPerItem, Part part)
{
    using Result = decltype(part(first, last));
    const std::uint64_t items = last > first ? last - first : 0;
    const std::uint64_t worth = items
        / std::max<std::uint64_t>(1, kWorthASecondCoreNs / std::max<std::uint64_t>(1, nsPerItem));
    const std::uint64_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::uint64_t pieces = std::clamp<std::uint64_t>(worth, 1, cores);
    std::vector<std::uint64_t> bounds(pieces + 1);
    for (std::uint64_t i = 0; i <= pieces; ++i)
        bounds[i] = first + items * i / pieces;
    std::vector<std::optional<Result>> results(pieces);
    std::vector<std::exception_ptr> failures(pieces);
    std::vector<std::thread> helpers;
    helpers.reserve(pieces - 1);
    for (std::uint64_t i = 1; i < pieces; ++i)
        helpers.emplace_back([&, i] {
            try {
                results[i] = part(bounds[i], bounds[i + 1]);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        });
    try {
        results[0] = part(bounds[0], bounds[1]);
    } catch (...) {
        failures[0] = std::current_exception();
    }
    for (std::thread& helper : helpers)
        helper.join();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    std::vector<Piece<Result>> done;
    done.reserve(pieces);
    for (std::uint64_t i = 0; i < pieces; ++i)
        done.push_back({bounds[i], bounds[i + 1], std::move(*results[i])});
    return done;
}

}  // namespace morvenal::base

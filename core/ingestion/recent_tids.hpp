// The exchange trade ids of the user fills already taken in this run.
//
// The exchange's trade ids are unique but not increasing: a later fill may carry a smaller id
// than an earlier one. So a replayed fill (the userFills subscription answers with recent fills
// again after every reconnect) is recognised by its id having been seen, not by its id being at
// most the highest seen. The set remembers the most recent `capacity` ids (the oldest forgotten
// first), which covers every replay: older fills are also older than the engine start.
//
//   if (!tids.insert(fill.tid)) drop_as_duplicate(fill);  // tids.max_tid() for the log
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace kelvane::ingestion {

class RecentTids {
public:
    static constexpr std::size_t kDefaultCapacity = 10'000;

    explicit RecentTids(std::size_t capacity = kDefaultCapacity);

    // True when `tid` had not been seen: it is recorded, and the oldest id is forgotten once
    // `capacity` are held. False for an id already held (nothing changes).
    bool insert(std::uint64_t tid);

    bool contains(std::uint64_t tid) const { return seen_.count(tid) != 0; }
    // The highest id recorded so far (0 before the first); forgetting never lowers it.
    std::uint64_t max_tid() const { return max_tid_; }
    std::size_t size() const { return seen_.size(); }
    std::size_t capacity() const { return ring_.size(); }

private:
    std::unordered_set<std::uint64_t> seen_;
    std::vector<std::uint64_t> ring_;  // insertion order, oldest at `next_` once full
    std::size_t next_ = 0;
    std::uint64_t max_tid_ = 0;
};

}  // namespace kelvane::ingestion

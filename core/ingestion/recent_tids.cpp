/*
 * A hash set answers membership while a ring of the same ids remembers which is oldest.
 */
#include "core/ingestion/recent_tids.hpp"

#include <algorithm>

namespace kelvane::ingestion {

RecentTids::RecentTids(std::size_t capacity) : ring_(std::max<std::size_t>(capacity, 1)) {
    seen_.reserve(ring_.size() + 1);
}

bool RecentTids::insert(std::uint64_t tid) {
    if (!seen_.insert(tid).second) return false;
    // With capacity 3, the fourth new id makes the set 4 large and evicts the first.
    if (seen_.size() > ring_.size()) seen_.erase(ring_[next_]);
    ring_[next_] = tid;
    next_ = (next_ + 1) % ring_.size();
    max_tid_ = std::max(max_tid_, tid);
    return true;
}

}  // namespace kelvane::ingestion

#include "core/interfaces/in_memory_persistence.hpp"

namespace kelvane::interfaces {

InMemoryPersistence::InMemoryPersistence(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {
    events_.reserve(capacity_);
}

void InMemoryPersistence::write_event(const events::Event& event) {
    if (events_.size() < capacity_) {
        events_.push_back(event);
        return;
    }
    events_[next_] = event;
    next_ = next_ + 1 == capacity_ ? 0 : next_ + 1;
}

std::vector<events::Event> InMemoryPersistence::read_events() const {
    std::vector<events::Event> out;
    out.reserve(events_.size());
    // Once full, `next_` is the oldest slot.
    for (std::size_t i = next_; i < events_.size(); ++i) out.push_back(events_[i]);
    for (std::size_t i = 0; i < next_; ++i) out.push_back(events_[i]);
    return out;
}

}  // namespace kelvane::interfaces

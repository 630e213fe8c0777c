#include "core/interfaces/in_memory_persistence.hpp"

#include <utility>

namespace kelvane::interfaces {

InMemoryPersistence::InMemoryPersistence(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {
    events_.reserve(capacity_);
}

namespace {

// Copies (or moves) `event` over a held one. A trade over a trade, the common case, is a plain
// copy of the trade record, without going through the two variants' assignment; a book taken by
// the store moves its level lists.
template <class E>
void overwrite(events::Event& slot, E&& event) {
    if (auto* held = std::get_if<events::ExternalEvent>(&slot.kind)) {
        if (auto* held_trade = std::get_if<events::ExternalEvent::Trade>(&held->kind)) {
            const events::ExternalEvent* external = event.external();
            if (const events::ExternalEvent::Trade* trade = external ? external->trade() : nullptr) {
                *held_trade = *trade;
                return;
            }
        }
    }
    slot = std::forward<E>(event);
}

}  // namespace

const events::Event& InMemoryPersistence::keep(events::Event&& event) {
    if (events_.size() < capacity_) return events_.emplace_back(std::move(event));
    events::Event& slot = events_[next_];
    overwrite(slot, std::move(event));
    next_ = next_ + 1 == capacity_ ? 0 : next_ + 1;
    return slot;
}

void InMemoryPersistence::write_event(const events::Event& event) {
    if (events_.size() < capacity_) {
        events_.push_back(event);
        return;
    }
    overwrite(events_[next_], event);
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

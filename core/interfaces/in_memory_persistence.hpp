// The engine's event store in memory: the most recent events in arrival order.
//
// A day of market data is millions of events, so the store keeps at most `capacity` of them and
// drops the oldest first. Its slots are reserved at construction; storing a trade into a slot
// that held a trade copies in place and allocates nothing.
//
//   InMemoryPersistence store;  // kDefaultCapacity events
//   store.write_event(event);
#pragma once

#include "core/interfaces/persistence.hpp"

#include <cstddef>
#include <vector>

namespace kelvane::interfaces {

class InMemoryPersistence final : public PersistenceInterface {
public:
    static constexpr std::size_t kDefaultCapacity = 16'384;

    // `capacity` is at least 1.
    explicit InMemoryPersistence(std::size_t capacity = kDefaultCapacity);

    void write_event(const events::Event& event) override;
    // Stores the event itself and gives the stored value, which stays as it is until `capacity`
    // more events have been written.
    const events::Event& keep(events::Event&& event);
    std::vector<events::Event> read_events() const override;

    std::size_t size() const { return events_.size(); }
    std::size_t capacity() const { return capacity_; }

private:
    std::size_t capacity_;
    std::size_t next_ = 0;  // slot the next event overwrites once the store is full
    std::vector<events::Event> events_;
};

}  // namespace kelvane::interfaces

#include "core/interfaces/in_memory_persistence.hpp"

#include <gtest/gtest.h>

namespace {

using kelvane::events::Event;
using kelvane::events::ExternalEvent;
using kelvane::interfaces::InMemoryPersistence;

Event trade(std::uint64_t t) {
    return Event{ExternalEvent{ExternalEvent::Trade{std::nullopt, t, 100.0, 1.0, t, kelvane::events::Side::B, false}}};
}

TEST(InMemoryPersistence, ReadsBackInDispatchOrder) {
    InMemoryPersistence store;
    const std::vector<Event> events{trade(1), Event{Event::Tick{2}}, Event{Event::EquityUpdate{10.0, 3, 0.0, 0.0}}};
    for (const auto& e : events) store.write_event(e);
    EXPECT_EQ(store.read_events(), events);
}

TEST(InMemoryPersistence, KeepsTheNewestWhenFull) {
    struct Case {
        std::size_t capacity;
        std::uint64_t writes;
        std::vector<std::uint64_t> kept;
    };
    const Case cases[] = {
        {3, 2, {1, 2}},
        {3, 3, {1, 2, 3}},
        {3, 4, {2, 3, 4}},
        {3, 7, {5, 6, 7}},
        {1, 5, {5}},
    };
    for (const auto& c : cases) {
        InMemoryPersistence store(c.capacity);
        for (std::uint64_t t = 1; t <= c.writes; ++t) store.write_event(Event{Event::Tick{t}});
        std::vector<std::uint64_t> kept;
        for (const auto& e : store.read_events()) kept.push_back(e.tick()->timestamp);
        EXPECT_EQ(kept, c.kept) << c.capacity << " " << c.writes;
    }
}

}  // namespace

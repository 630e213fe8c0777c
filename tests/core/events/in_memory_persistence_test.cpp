/*
 * Checks an event store in memory that reads back in write order and, once full, gives up its
 * oldest event for each new one. Events enter by write_event or by keep, which takes the event
 * over, and both ways must leave the same contents. The expected contents are the tail of the
 * written sequence, as long as the capacity.
 */
#include "core/interfaces/in_memory_persistence.hpp"

#include <gtest/gtest.h>

namespace {

using kelvane::events::Event;
using kelvane::events::ExternalEvent;
using kelvane::interfaces::InMemoryPersistence;

// Uses t as both timestamp and tid, so trades made with different numbers compare unequal and a
// misplaced one is noticed.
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
    // The rows stay below the capacity, meet it, pass it by one and go round more than twice:
    // seven writes into three slots leave 5, 6 and 7. With a single slot only the last write
    // remains.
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

// Slots are reused across kinds: a trade over a trade, a book, a tick or an account state, and
// the other way round, always reads back the events last written.
TEST(InMemoryPersistence, OverwritesSlotsOfEveryKind) {
    kelvane::events::BookEvent book{{{99.5, 2.0, 3}}, {{100.5, 1.0, 1}}, 7};
    const std::vector<Event> events{trade(1),
                                    Event{ExternalEvent{book}},
                                    Event{Event::Tick{2}},
                                    trade(3),
                                    trade(4),
                                    Event{ExternalEvent{ExternalEvent::Bbo{5, 99.0, 101.0}}},
                                    trade(6),
                                    Event{Event::EquityUpdate{10.0, 7, 0.0, 0.0}},
                                    Event{ExternalEvent{book}},
                                    trade(8),
                                    trade(9),
                                    trade(10)};
    for (const bool taken : {false, true}) {
        InMemoryPersistence store(3);
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (taken) {
                // keep consumes its argument, so it gets a copy; the original is still needed for
                // both comparisons.
                Event copy = events[i];
                EXPECT_EQ(store.keep(std::move(copy)), events[i]) << i;
            } else {
                store.write_event(events[i]);
            }
            // Start of the last three events written. At i = 4 five are in and the window starts
            // at 2. The test against 3 comes first because the subtraction is unsigned and would
            // wrap for the first two writes.
            const std::size_t first = i + 1 > 3 ? i + 1 - 3 : 0;
            EXPECT_EQ(store.read_events(), std::vector<Event>(events.begin() + first, events.begin() + i + 1))
                << (taken ? "kept " : "written ") << i;
        }
    }
}

}  // namespace

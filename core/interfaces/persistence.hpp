// The engine's event store: `Engine::dispatch` hands it every event before routing it.
//
//   store.write_event(event);        // keeps a copy
//   auto events = store.read_events();  // oldest first
#pragma once

#include "core/events/event.hpp"

#include <vector>

namespace kelvane::interfaces {

class PersistenceInterface {
public:
    virtual ~PersistenceInterface() = default;

    // Stores a copy of the event.
    virtual void write_event(const events::Event& event) = 0;
    // The stored events, oldest first.
    virtual std::vector<events::Event> read_events() const = 0;
};

}  // namespace kelvane::interfaces

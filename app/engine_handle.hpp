// The handle of the one running engine, kept in the engine slot of the application state.
//
// The run's command sender and snapshot receiver join these fields together with the engine loop.
#pragma once

#include <chrono>
#include <string>

namespace velmora_app {

struct EngineHandle {
    std::string coin;                                  // as start_bot received it
    std::chrono::steady_clock::time_point started_at;  // the uptime counts from here
    bool signal_only = false;                          // as last confirmed by set_signal_only
};

}  // namespace velmora_app

// A stand-in for the trading engine with the interface the engine loop uses: an awaitable
// dispatch, the application of an event queued at Stop, the signal-only switch (which logs as the
// engine does), a metrics tracker and the log of the run's end. It records what it was asked to
// do in a journal that outlives it; a dispatch can be held open until the test releases it, and
// one event can be made to throw out of the dispatch.
#pragma once

#include "app/engine_handle.hpp"
#include "core/events/event.hpp"
#include "platform/log.hpp"
#include "platform/rt.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora_app::testing {

class FakeEngine {
public:
    struct Journal {
        std::vector<std::string> entries() const {
            std::lock_guard lk(m);
            return log;
        }
        void add(std::string entry) {
            std::lock_guard lk(m);
            log.push_back(std::move(entry));
        }

        mutable std::mutex m;
        std::vector<std::string> log;
        // A dispatch of an event with this timestamp waits for one message on `gate` first.
        std::optional<std::uint64_t> hold_at;
        std::optional<platform::rt::Receiver<bool>> gate;
        std::optional<std::uint64_t> throw_at;  // a dispatch of an event with this timestamp throws
        std::function<void()> on_drop;          // run when the engine is dropped
    };

    struct Metrics {
        Journal* journal;
        void final_report() { journal->add("final_report"); }
    };

    explicit FakeEngine(std::shared_ptr<Journal> journal) : journal_(std::move(journal)), metrics_{journal_.get()} {}
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;
    ~FakeEngine() {
        journal_->add("dropped");
        if (journal_->on_drop) journal_->on_drop();
    }

    platform::rt::Task<void> dispatch(kelvane::events::Event event) {
        const std::uint64_t ts = event.tick() ? event.tick()->timestamp : 0;
        journal_->add("dispatch " + std::to_string(ts));
        if (journal_->hold_at == ts && journal_->gate) (void)co_await journal_->gate->recv();
        if (journal_->throw_at == ts) throw std::runtime_error("engine fault");
        journal_->add("dispatched " + std::to_string(ts));
    }

    // Journals "at_stop fill" or "at_stop equity <timestamp>" (anything else: "at_stop other").
    platform::rt::Task<void> apply_at_stop(kelvane::events::Event event) {
        if (event.fill()) journal_->add("at_stop fill");
        else if (const auto* update = event.equity_update())
            journal_->add("at_stop equity " + std::to_string(update->timestamp));
        else journal_->add("at_stop other");
        co_return;
    }

    void set_signal_only(bool enabled) {
        platform::log::info("kelvane::engine::dispatch", "signal_only mode changed",
                            {platform::log::field("signal_only", enabled)});
        journal_->add(enabled ? "signal_only true" : "signal_only false");
    }

    Metrics& metrics() { return metrics_; }

    void log_run_end() { journal_->add("run_end"); }

private:
    std::shared_ptr<Journal> journal_;
    Metrics metrics_;
};

inline kelvane::events::Event tick(std::uint64_t timestamp) {
    return kelvane::events::Event{kelvane::events::Event::Tick{timestamp}};
}

// A snapshot receiver whose engine published nothing and is gone: it reads the initial snapshot.
inline SnapshotReceiver initial_snapshot() {
    return platform::rt::watch(kelvane::telemetry::IndicatorSnapshot::initial()).rx;
}

}  // namespace velmora_app::testing

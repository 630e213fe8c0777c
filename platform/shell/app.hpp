// What the window shell hands to the back end: the application handle (managed state, task
// spawning, events to the page), and one page call with its one-shot responder. No GTK types here:
// the back end and its tests use these without a window.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>

namespace platform::shell {

// Runs a task detached on the application's runtime.
using Spawner = std::function<void(std::function<void()>)>;
// Sends an event with a JSON payload (already JSON text) to the page; callable from any thread.
using Emitter = std::function<void(std::string event, std::string payload_json)>;

// One value per type, registered before the run loop starts, shared by reference afterwards.
class StateRegistry {
public:
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        states_[std::type_index(typeid(T))] = std::move(value);
    }
    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        const auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
};

struct AppCore {
    StateRegistry states;
    Spawner spawner;
    Emitter emitter;
};

// A cheap, thread-safe handle of the running application.
class AppHandle {
public:
    AppHandle() = default;
    explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    template <class T>
    std::shared_ptr<T> state() const {
        auto s = core_ ? core_->states.get<T>() : nullptr;
        if (!s) throw std::logic_error("state not managed");
        return s;
    }
    void spawn(std::function<void()> task) const { core_->spawner(std::move(task)); }
    // Sends `event` with `payload_json` (JSON text) to the page. Safe from any thread; the page
    // receives events in the order they were emitted from one thread.
    void emit_json(std::string event, std::string payload_json) const {
        if (core_ && core_->emitter) core_->emitter(std::move(event), std::move(payload_json));
    }
    AppCore* core() const { return core_.get(); }

private:
    std::shared_ptr<AppCore> core_;
};

// The one answer of a page call. Exactly one of resolve/reject takes effect; later ones are
// ignored. Dropping a responder that has not answered rejects the call, so the page never waits
// forever. Both may be called from any thread.
class Responder {
public:
    using Sink = std::function<void(bool ok, std::string text)>;  // text: JSON result or error

    Responder() = default;
    explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

    // Answers with a result given as JSON text ("null" for no value).
    void resolve_json(std::string json_text) const { answer(true, std::move(json_text)); }
    void reject(std::string error) const { answer(false, std::move(error)); }
    bool answered() const { return !state_ || state_->done.load(); }

private:
    struct State {
        explicit State(Sink s) : sink(std::move(s)) {}
        ~State() {
            if (!done.exchange(true) && sink) sink(false, "the command ended without an answer");
        }
        Sink sink;
        std::atomic<bool> done{false};
    };
    void answer(bool ok, std::string text) const {
        if (state_ && !state_->done.exchange(true) && state_->sink) state_->sink(ok, std::move(text));
    }
    std::shared_ptr<State> state_;
};

// One call of the page: name, argument object (JSON text of an object; "{}" when the page sent
// none), calling window and its responder.
struct Invocation {
    std::string command;
    std::string args = "{}";
    std::string window_label;
    Responder responder;
    AppHandle app;
};

// The application's command dispatcher: true when it took the call (and will answer), false for
// a name it does not know (the shell then answers that the command was not found).
using InvokeHandler = std::function<bool(Invocation&)>;

std::string command_not_found(std::string_view command);

}  // namespace platform::shell

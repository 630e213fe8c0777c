// Structured logging: one line per event on standard output.
//
//   2026-12-17T04:05:40.123456Z  INFO velmora_app::network: network config updated network=Mainnet
//
// Every event has a level, a target (the module path of the code that logs), a fixed message and
// named fields. The maximum level is INFO: TRACE and DEBUG events are dropped before formatting.
// Control characters inside a message or a field value are escaped, so text from outside can
// never start a new line or forge one.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// The fixed maximum level: events above it in verbosity are never written.
inline constexpr Level kMaxLevel = Level::Info;

constexpr bool enabled(Level level) { return static_cast<int>(level) >= static_cast<int>(kMaxLevel); }

std::string_view level_name(Level level);

struct Field {
    std::string name;
    std::string value;
};

// A field whose value is the display form of `value` (anything fmt can format).
template <class T>
Field field(std::string_view name, const T& value) {
    return Field{std::string(name), fmt::format("{}", value)};
}
inline Field field(std::string_view name, bool value) {
    return Field{std::string(name), value ? "true" : "false"};
}
inline Field field(std::string_view name, std::string_view value) {
    return Field{std::string(name), std::string(value)};
}
inline Field field(std::string_view name, const char* value) {
    return Field{std::string(name), std::string(value)};
}
// A number shown with a fixed count of decimals.
inline Field fixed(std::string_view name, double value, int decimals) {
    return Field{std::string(name), fmt::format("{:.{}f}", value, decimals)};
}

struct Event {
    Level level;
    std::string target;
    std::string message;
    std::vector<Field> fields;
};

// Formats one event as its output line, without the trailing newline. `unix_micros` is the time
// of the event in microseconds since the Unix epoch.
std::string format_line(const Event& event, long long unix_micros, bool colour);

// Escapes control characters so the text stays on one line.
std::string escape(std::string_view text);

// Installs the process-wide output on standard output. Returns false when an output is already
// installed (the caller treats that as fatal). Colours follow NO_COLOR as read at install time.
bool install();

// Whether an output is installed.
bool installed();

// Writes one event (when its level is enabled).
void emit(Event event);

inline void event(Level level, std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    if (!enabled(level)) return;
    emit(Event{level, std::string(target), std::string(message), std::vector<Field>(fields)});
}

inline void trace(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::Trace, t, m, f); }
inline void debug(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::Debug, t, m, f); }
inline void info(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::Info, t, m, f); }
inline void warn(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::Warn, t, m, f); }
inline void error(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::Error, t, m, f); }

// Plain formatted messages: the values sit inside the message and there are no fields.
// Formatting is skipped entirely for levels that are not enabled.
template <class... Args>
void logf(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (!enabled(level)) return;
    emit(Event{level, std::string(target), fmt::format(format, std::forward<Args>(args)...), {}});
}

// Captures events for tests. While a capture is alive every emitted event is also recorded
// here (captures nest: each live capture sees every event).
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Event> events() const;
    // Messages of the captured events, in order.
    std::vector<std::string> messages() const;
    // Whether an event with this message (and target, when given) was captured.
    bool contains(std::string_view message, std::string_view target = {}) const;
    void clear();

    void record(const Event& event);

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

}  // namespace platform::log

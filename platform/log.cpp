/*
 * Turns events into single text lines on standard output and hands the same events to live
 * captures. emit is the meeting point: it drops disabled levels, records into each registered
 * Capture, then formats and writes if install has published an output. The output pointer is
 * atomic and set at most once, while the list of captures is guarded by its own mutex. Before
 * install, events still reach captures but nothing is printed.
 */
#include "platform/log.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>

namespace platform::log {
namespace {

struct Output {
    std::shared_ptr<spdlog::logger> logger;
    bool colour = false;
};

// Once published, the Output is never replaced or deleted, which is why emit can use the pointer
// without a lock.
std::atomic<Output*> g_output{nullptr};
std::mutex g_captures_mutex;
std::vector<Capture*> g_captures;

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::Trace: return "\x1b[35m";
        case Level::Debug: return "\x1b[34m";
        case Level::Info: return "\x1b[32m";
        case Level::Warn: return "\x1b[33m";
        case Level::Error: return "\x1b[31m";
    }
    return "";
}

long long now_micros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void append_timestamp(std::string& out, long long unix_micros) {
    long long secs = unix_micros / 1000000;
    long long micros = unix_micros % 1000000;
    // Division truncates towards zero, so times before 1970 need a borrow: -1 gives secs 0 and
    // micros -1, corrected to -1 and 999999, that is 1969-12-31T23:59:59.999999Z.
    if (micros < 0) {
        micros += 1000000;
        secs -= 1;
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900,
                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warn: return "WARN";
        case Level::Error: return "ERROR";
    }
    return "?";
}

std::string escape(std::string_view text) {
    bool clean = std::none_of(text.begin(), text.end(), [](char c) {
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be
        // negative and count as control characters.
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
    if (clean) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20 || u == 0x7f) {
                    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", u);
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string format_line(const Event& event, long long unix_micros, bool colour) {
    std::string out;
    out.reserve(96 + event.message.size());
    if (colour) out += kDim;
    append_timestamp(out, unix_micros);
    if (colour) out += kReset;
    out += ' ';
    if (colour) out += level_colour(event.level);
    // Right-aligned to five columns, so INFO and WARN get a leading space and the targets line up.
    fmt::format_to(std::back_inserter(out), "{:>5}", level_name(event.level));
    if (colour) out += kReset;
    out += ' ';
    if (colour) out += kDim;
    out += escape(event.target);
    out += ':';
    if (colour) out += kReset;
    out += ' ';
    out += escape(event.message);
    for (const auto& f : event.fields) {
        out += ' ';
        if (colour) out += kItalic;
        out += escape(f.name);
        if (colour) {
            out += kReset;
            out += kDim;
        }
        out += '=';
        if (colour) out += kReset;
        out += escape(f.value);
    }
    return out;
}

bool install() {
    const char* no_colour = std::getenv("NO_COLOR");
    auto* output = new Output;
    // NO_COLOR turns colour off with any non-empty value; set but empty counts as unset.
    output->colour = !(no_colour != nullptr && no_colour[0] != '\0');
    auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    output->logger = std::make_shared<spdlog::logger>("velmora", std::move(sink));
    // format_line already builds the full line, so spdlog must add nothing of its own.
    output->logger->set_pattern("%v");
    output->logger->set_level(spdlog::level::trace);
    output->logger->flush_on(spdlog::level::trace);
    Output* expected = nullptr;
    // Only the first caller swaps its pointer in for null; a later or losing one frees its own
    // Output and reports false.
    if (!g_output.compare_exchange_strong(expected, output)) {
        delete output;
        return false;
    }
    return true;
}

bool installed() { return g_output.load() != nullptr; }

void emit(Event event) {
    if (!enabled(event.level)) return;
    {
        // Holding the list lock throughout keeps a Capture from being destroyed while it records.
        // The order is list lock first, then the capture's mutex_.
        std::lock_guard lock(g_captures_mutex);
        for (Capture* c : g_captures) c->record(event);
    }
    Output* output = g_output.load();
    if (output == nullptr) return;
    // The sink's own mutex keeps whole lines from interleaving across threads.
    output->logger->info(format_line(event, now_micros(), output->colour));
}

Capture::Capture() {
    std::lock_guard lock(g_captures_mutex);
    g_captures.push_back(this);
}

Capture::~Capture() {
    std::lock_guard lock(g_captures_mutex);
    std::erase(g_captures, this);
}

void Capture::record(const Event& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
}

std::vector<Event> Capture::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> Capture::messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.message);
    return out;
}

// Both comparisons are for exact equality, not substrings; an empty target matches any.
bool Capture::contains(std::string_view message, std::string_view target) const {
    std::lock_guard lock(mutex_);
    return std::any_of(events_.begin(), events_.end(), [&](const Event& e) {
        return e.message == message && (target.empty() || e.target == target);
    });
}

void Capture::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

}  // namespace platform::log

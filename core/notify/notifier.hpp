// Push notifications to the user's phone when an entry or an exit of the engine fills.
//
//   if (auto notifier = Notifier::from_env(coin)) notifier->entry_filled("LONG", 97000.5, 970.0, "sweep_reversal", coin);
//
// Messages go through a bounded queue (64) to one background task that posts them to the push
// service (ntfy protocol) one after the other. Nothing here ever waits: a full queue drops the new
// notification with a WARN, send failures are logged and the notification is lost, nothing is
// retried. The task ends once the Notifier is gone and what was queued has been sent.
//
// The token and topic come from NTFY_TOKEN and NTFY_TOPIC (read through platform::env, so the
// engine start's ".env" values count); without a token there is no Notifier.
#pragma once

#include "platform/net/http_client.hpp"
#include "platform/rt/channel.hpp"
#include "platform/rt/runtime.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::notify {

inline constexpr std::string_view kLogTarget = "kelvane::notify";

struct Notification {
    std::string title;
    std::string message;
    std::uint8_t priority = 3;
};

// What the engine passes for a filled exit. `direction` is "LONG", "SHORT" or "FLAT"; `pattern`
// the position's setup pattern text or "unknown".
struct ExitNotice {
    std::string direction;
    std::string pattern;
    std::string coin;
    double entry_price = 0.0;
    double exit_price = 0.0;
    double notional = 0.0;
    double pnl = 0.0;
    double equity = 0.0;
};

struct NotifierSettings {
    // The push service's base address; the topic is appended as one path segment.
    std::string base_url = "https://ntfy.sh";
    // Each request's overall limit, so one stuck request cannot hold the queue.
    platform::net::HttpClientOptions http{.timeout = std::chrono::seconds(10)};
    // Where the background sender runs; empty: the process-wide runtime.
    platform::rt::Executor executor{};
};

// The texts of the two notifications (pure, for the sender and for tests).
Notification entry_notification(std::string_view direction, double fill_price, double notional,
                                std::string_view pattern, std::string_view coin);
Notification exit_notification(const ExitNotice& notice);

// The publish address: the base address, "/", and the topic percent-encoded as one path segment,
// so a topic holding "/", "?", "#" or dots cannot change which address receives the token.
std::string publish_address(std::string_view base_url, std::string_view topic);

class Notifier {
public:
    static constexpr std::size_t kQueueCapacity = 64;

    // A running notifier when NTFY_TOKEN is present (an empty value counts) and valid UTF-8;
    // otherwise none. Starts the background sender on the global runtime and logs
    // "ntfy notifier enabled" with the topic.
    static std::optional<Notifier> from_env(std::string_view coin, const NotifierSettings& settings = {});

    // The same with the token and topic given (the environment is not read).
    static Notifier start(std::string token, std::string_view topic, const NotifierSettings& settings);

    // A notifier over a queue whose receiving end the caller holds (tests; nothing is started).
    static Notifier over_queue(platform::rt::Sender<Notification> tx) { return Notifier(std::move(tx)); }

    void entry_filled(std::string_view direction, double fill_price, double notional, std::string_view pattern,
                      std::string_view coin);
    void exit_filled(const ExitNotice& notice);

    // Queues without waiting; a full queue (or an ended task) drops it with a WARN.
    void fire(std::string title, std::string message, std::uint8_t priority);

private:
    explicit Notifier(platform::rt::Sender<Notification> tx) : tx_(std::move(tx)) {}
    platform::rt::Sender<Notification> tx_;
};

}  // namespace kelvane::notify

/*
 * Turns filled entries and exits into short texts and hands them to a background coroutine that
 * posts them over HTTP. The calling side only formats a Notification and offers it to a bounded
 * channel, while the coroutine owns the receiving end, the HTTP client, the address and the token.
 * The two sides share nothing but that channel, so a slow or failing push service shows up to
 * callers only as a full queue. Whether any of this starts is decided once, from the environment,
 * in `from_env`.
 */
#include "core/notify/notifier.hpp"

#include "platform/env.hpp"
#include "platform/log.hpp"
#include "platform/net/charset.hpp"
#include "platform/rt/runtime.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <utility>

namespace kelvane::notify {

namespace net = platform::net;
namespace rt = platform::rt;
namespace log = platform::log;

// The notional is rounded to whole dollars and the price to cents: 970.0 at 97000.5 for "BTC" and
// "LONG" gives the title "BTC LONG entry filled" and a message that begins "$970 @ 97000.50".
Notification entry_notification(std::string_view direction, double fill_price, double notional,
                                std::string_view pattern, std::string_view coin) {
    return Notification{
        fmt::format("{} {} entry filled", coin, direction),
        fmt::format("${:.0f} @ {:.2f}\nSetup: {}", notional, fill_price, pattern),
        3,
    };
}

Notification exit_notification(const ExitNotice& n) {
    // The return on the equity before the trade.
    const double before = n.equity - n.pnl;
    // With an equity of 1050 after a pnl of 50, `before` is 1000 and the return is 5.0 %. A prior
    // equity within a cent of zero reports 0 % instead of dividing by almost nothing.
    const double percent = std::abs(before) <= 0.01 ? 0.0 : n.pnl / before * 100.0;
    // A pnl of exactly zero counts as a gain. A negative number brings its own minus sign, so the
    // texts below add only the "+", and a loss goes out at priority 4 instead of 3.
    const bool gain = n.pnl >= 0.0;
    return Notification{
        fmt::format("{} {} exit | {}{:.2f} USDC ({}{:.1f}%)", n.coin, n.direction, gain ? "+" : "", n.pnl,
                    percent >= 0.0 ? "+" : "", percent),
        fmt::format("${:.0f} | {:.2f} -> {:.2f}\nSetup: {} | Equity: {:.2f}", n.notional, n.entry_price, n.exit_price,
                    n.pattern, n.equity),
        static_cast<std::uint8_t>(gain ? 3 : 4),
    };
}

std::string publish_address(std::string_view base_url, std::string_view topic) {
    std::string out(base_url);
    out += '/';
    // The bytes are read as unsigned because `std::isalnum` is undefined for negative values. A
    // multi-byte UTF-8 character is encoded byte by byte, and "a/b" becomes "a%2Fb".
    for (unsigned char c : topic) {
        // Unreserved characters stay; everything else, dots included (".." is a path step), is encoded.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '~') out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

namespace {

// The parameters are taken by value so that they live in the coroutine frame: the strings and
// settings `start` was called with may be gone long before the last notification is sent.
rt::Task<void> background_sender(std::string address, std::string token, rt::Receiver<Notification> rx,
                                 net::HttpClientOptions options) {
    auto created = net::HttpClient::create(std::move(options));
    auto* client = std::get_if<net::HttpClientHandle>(&created);
    // `recv` yields nothing once the sender is gone and the queue is empty, which ends the loop
    // and the task. Posts are awaited inside the loop, so notifications leave in the order they
    // were queued.
    while (auto n = co_await rx.recv()) {
        // Without a client the loop still takes notifications out, so each one is logged and
        // dropped on its own instead of piling up in the queue.
        if (!client) {
            log::warn(kLogTarget, "ntfy send error", {log::field("error", std::get<std::string>(created))});
            continue;
        }
        // Built anew for each notification because `post` is given it by move. The title is copied
        // in here, before the message is moved out of the same notification.
        net::HttpPost how{.content_type = "text/plain; charset=utf-8",
                          .headers = {{"Authorization", "Bearer " + token},
                                      {"Title", n->title},
                                      {"Priority", std::to_string(n->priority)}},
                          .repeatable = false};
        auto parsed = net::parse_http_url(address);
        if (auto* err = std::get_if<std::string>(&parsed)) {
            log::warn(kLogTarget, "ntfy send error", {log::field("error", *err)});
            continue;
        }
        auto result = co_await (*client)->post(std::get<net::HttpUrl>(parsed), std::move(n->message), std::move(how));
        if (auto* err = std::get_if<net::HttpError>(&result)) {
            log::warn(kLogTarget, "ntfy send error", {log::field("error", err->full_text())});
        } else {
            const unsigned status = std::get<net::HttpResponse>(result).status;
            // An answer that arrives with a status outside 200 to 299 is no HttpError, so it needs
            // its own check to be noticed at all.
            if (status < 200 || status > 299) log::warn(kLogTarget, "ntfy request failed", {log::field("status", status)});
        }
    }
}

}  // namespace

Notifier Notifier::start(std::string token, std::string_view topic, const NotifierSettings& settings) {
    auto [tx, rx] = rt::bounded<Notification>(kQueueCapacity);
    rt::spawn(settings.executor ? settings.executor : rt::Runtime::global().executor(),
              background_sender(publish_address(settings.base_url, topic), std::move(token), std::move(rx),
                                settings.http));
    log::info(kLogTarget, "ntfy notifier enabled", {log::field("topic", topic)});
    return Notifier(std::move(tx));
}

std::optional<Notifier> Notifier::from_env(std::string_view coin, const NotifierSettings& settings) {
    auto token = platform::env::get("NTFY_TOKEN");
    // The lossy conversion changes a string only when it holds invalid UTF-8, so comparing it with
    // the original is the validity test.
    if (!token || net::utf8_lossy(*token) != *token) return std::nullopt;
    std::string topic;
    // A topic that is missing or not valid UTF-8 falls back to one built from the coin: "BTC"
    // gives "zentrova-btc". A configured topic is used as written, with its case kept.
    if (auto t = platform::env::get("NTFY_TOPIC"); t && net::utf8_lossy(*t) == *t) {
        topic = std::move(*t);
    } else {
        topic = "zentrova-";
        for (char c : coin) topic += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return start(std::move(*token), topic, settings);
}

// The texts are formatted before the call returns, so the string views need to stay valid only for
// the length of the call.
void Notifier::entry_filled(std::string_view direction, double fill_price, double notional, std::string_view pattern,
                            std::string_view coin) {
    auto n = entry_notification(direction, fill_price, notional, pattern, coin);
    fire(std::move(n.title), std::move(n.message), n.priority);
}

void Notifier::exit_filled(const ExitNotice& notice) {
    auto n = exit_notification(notice);
    fire(std::move(n.title), std::move(n.message), n.priority);
}

void Notifier::fire(std::string title, std::string message, std::uint8_t priority) {
    if (!tx_.try_send(Notification{std::move(title), std::move(message), priority}))
        log::warn(kLogTarget, "ntfy channel full, dropping notification");
}

}  // namespace kelvane::notify

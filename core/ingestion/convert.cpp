/*
 * Turns one decoded WebSocket message into zero or more engine events by switching on its channel
 * and filling a vector the caller supplies. Numbers pass through `to_f64`, so a decimal without a
 * finite value drops its trade, book level, quote, candle or fill, while an asset context reads
 * 0.0 instead. User fills and order updates go through `fill_event` and `order_update_event`,
 * which both filter by coin first. The converter itself remembers the tids it has seen from one
 * call to the next; the open candles belong to the caller and are passed in.
 */
#include "core/ingestion/convert.hpp"

#include "core/events/wallet_text.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <utility>

namespace kelvane::ingestion {

namespace types = quandrel::hypercore::types;
using events::Event;
using events::ExternalEvent;
using orders::OrderEvent;
using platform::log::field;

namespace {

// Powers of ten that a double holds exactly.
constexpr std::array<double, 23> kExactPow10 = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                                1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

double nearest_f64(const quandrel::Decimal& value) {
    // A mantissa up to 2^53 and a power of ten up to 10^22 are both exact doubles, and one IEEE
    // division of exact operands is correctly rounded (to nearest, ties to even): the result is
    // the nearest double to the decimal's exact value, which is what the decimal's own conversion
    // (through its text) gives. Prices and sizes always take this path; the rest goes the long way.
    constexpr unsigned __int128 kExactMantissa = static_cast<unsigned __int128>(1) << 53;
    const unsigned __int128 mantissa = value.mantissa();
    // The scale test guards the table lookup below: the table covers 10^0 to 10^22, so a scale of
    // 23 takes the decimal's own conversion. The mantissa test also makes the narrowing to 64 bits
    // lossless.
    if (mantissa > kExactMantissa || value.scale() >= kExactPow10.size()) return value.to_f64();
    // For 1234.5 (mantissa 12345, scale 1) this is 12345.0 / 10.0, rounded once. Multiplying by
    // 0.1 would round twice, because 0.1 is not an exact double.
    const double v = static_cast<double>(static_cast<std::uint64_t>(mantissa)) / kExactPow10[value.scale()];
    // The sign goes on last; rounding to nearest is symmetric, so negating the result loses
    // nothing.
    return value.is_sign_negative() ? -v : v;
}

std::optional<double> to_f64(const quandrel::Decimal& value) {
    double v = nearest_f64(value);
    // NaN and infinity end here, so callers test the optional and need no check of the number
    // itself.
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

namespace {

// Debug names of the order statuses: the wire name with its first letter in upper case.
constexpr std::size_t kNameLimit = 48;
// Both tables are indexed by the numeric value of the status. Fixed arrays instead of strings let
// the whole table be built in a constant expression.
struct StatusNames {
    std::array<std::array<char, kNameLimit>, types::kOrderStatusCount> chars{};
    std::array<std::size_t, types::kOrderStatusCount> sizes{};
};

constexpr StatusNames make_status_names() {
    StatusNames names;
    for (std::size_t i = 0; i < types::kOrderStatusCount; ++i) {
        auto wire = types::kOrderStatusWireNames[i];
        for (std::size_t k = 0; k < wire.size() && k < kNameLimit; ++k) names.chars[i][k] = wire[k];
        char& first = names.chars[i][0];
        // Only a to z is changed and later letters stay as they are, so "marginCanceled" becomes
        // "MarginCanceled".
        if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
        names.sizes[i] = wire.size();
    }
    return names;
}
// Built at compile time with static storage, so the views that `status_debug_text` returns stay
// valid for the whole run.
constexpr StatusNames kStatusNames = make_status_names();

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
// The size test must come first: the subtraction is unsigned and would wrap for a text shorter
// than the suffix.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Saturates instead of wrapping: 5,000,000,000 gives 4,294,967,295, where a plain cast would give
// 705,032,704.
std::uint32_t orders_of(std::uint64_t n) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// Appends without clearing, so the caller passes an empty vector. Order is kept, but a level whose
// price or size does not convert is left out, so `out` can be shorter than `levels`.
void levels_into(const std::vector<types::BookLevel>& levels, std::vector<events::PriceLevel>& out) {
    out.reserve(levels.size());
    for (const auto& level : levels) {
        auto price = to_f64(level.px);
        auto size = to_f64(level.sz);
        if (!price || !size) continue;
        out.push_back(events::PriceLevel{*price, *size, orders_of(level.n)});
    }
}

}  // namespace

std::string_view status_debug_text(types::OrderStatus status) {
    auto i = static_cast<std::size_t>(status);
    if (i >= types::kOrderStatusCount) return "Unknown";
    return std::string_view(kStatusNames.chars[i].data(), kStatusNames.sizes[i]);
}

// Written as a list of exceptions: a status added to the enum counts as a cancel or reject until
// it is named here.
bool is_cancel_or_reject(types::OrderStatus status) {
    return status != types::OrderStatus::Open && status != types::OrderStatus::Filled &&
           status != types::OrderStatus::Triggered;
}

MessageConverter::MessageConverter(std::string coin, std::uint64_t start_ms, std::size_t tid_capacity)
    : coin_(std::move(coin)), start_ms_(start_ms), tids_(tid_capacity) {}

// Not const, because it records the tid of the fill. The coin and age tests run before that, so
// fills of other coins and old fills take no room in `tids_`.
std::optional<Event> MessageConverter::fill_event(const types::Fill& fill) {
    if (fill.coin != coin_) return std::nullopt;
    // Both sides are in milliseconds, so this comes before the conversion to microseconds. A fill
    // at exactly `start_ms_` is kept.
    if (fill.time < start_ms_) {
        if (platform::log::enabled(platform::log::Level::Debug))
            platform::log::debug(kWebsocketTarget, "dropping historical fill from before engine start",
                                 {field("dir", fill.dir), field("time", fill.time), field("startup", start_ms_)});
        return std::nullopt;
    }
    // One call both tests and records the tid; false means it was already there.
    if (!tids_.insert(fill.tid)) {
        if (platform::log::enabled(platform::log::Level::Debug))
            platform::log::debug(kWebsocketTarget, "dropping duplicate fill replayed on reconnect",
                                 {field("tid", fill.tid), field("max_tid", tids_.max_tid()), field("dir", fill.dir)});
        return std::nullopt;
    }
    auto price = to_f64(fill.px);
    auto size = to_f64(fill.sz);
    if (!price || !size) return std::nullopt;

    std::string_view dir = fill.dir;
    // A direction such as "Long > Short" closes one side and opens the other in a single fill. It
    // does not start with "Open", so the '>' is what makes it an entry.
    bool flip = dir.find('>') != std::string_view::npos;
    bool entry = starts_with(dir, "Open") || flip;
    std::uint64_t timestamp = fill.time * 1000;
    if (!entry) {
        platform::log::info(kWebsocketTarget, "exit fill received from exchange",
                            {field("price", *price), field("size", *size), field("dir", dir)});
        return Event{OrderEvent{OrderEvent::ExitFilled{fill.oid, *price, *size, timestamp, fill.cloid}}};
    }
    // The end of the text names the resulting side: "Open Long" gives Long and "Long > Short"
    // gives Short. Exits have already returned, so "Close Long" does not get here.
    auto direction = ends_with(dir, "Long") ? delta::Direction::Long : delta::Direction::Short;
    // Shared by both log calls below; the array behind a named initializer list lives as long as
    // the list itself.
    std::initializer_list<platform::log::Field> fields{field("price", *price), field("size", *size), field("dir", dir),
                                                       field("direction", direction)};
    if (flip) {
        platform::log::warn(kWebsocketTarget, "direction flip fill — treating as entry", fields);
    } else {
        platform::log::info(kWebsocketTarget, "entry fill received from exchange", fields);
    }
    return Event{OrderEvent{OrderEvent::EntryFilled{fill.oid, *price, *size, timestamp, direction, fill.cloid}}};
}

// Const, since nothing is remembered: unlike a repeated fill, a repeated cancel status gives its
// event again.
std::optional<Event> MessageConverter::order_update_event(const types::OrderUpdate<>& update) const {
    if (update.order.coin != coin_) return std::nullopt;
    if (!is_cancel_or_reject(update.status)) {
        if (platform::log::enabled(platform::log::Level::Debug))
            platform::log::debug(kWebsocketTarget, "order status update (informational)",
                                 {field("oid", update.order.oid), field("status", status_debug_text(update.status))});
        return std::nullopt;
    }
    platform::log::warn(kWebsocketTarget, "order rejected/cancelled by exchange",
                        {field("oid", update.order.oid), field("status", status_debug_text(update.status))});
    // Every cancel or reject status gets the same reason here; the exact one appears only in the
    // log line above.
    return Event{OrderEvent{
        OrderEvent::OrderCancelled{update.order.oid, orders::CancelReason::ExchangeReject, update.order.cloid}}};
}

void MessageConverter::convert(types::Incoming message, OpenCandles& candles, std::uint64_t now_us,
                               std::vector<Event>& out) {
    // Cleared before the switch, so a channel that gives nothing leaves no events of the previous
    // message behind, and the caller can reuse one vector.
    out.clear();
    using Channel = types::Incoming::Channel;
    auto& payload = message.payload;
    // `std::get` throws when the payload holds another alternative, so each case must ask for the
    // type that belongs to its channel.
    switch (message.channel()) {
        case Channel::Trades: {
            for (const auto& trade : std::get<std::vector<types::Trade>>(payload)) {
                auto price = to_f64(trade.px);
                auto size = to_f64(trade.sz);
                if (!price || !size) continue;
                ExternalEvent::Trade t;
                // Side B takes the first user, the other side the second. An all-zero address
                // leaves the wallet empty, but the trade is still sent.
                t.wallet = events::WalletText::from_address(trade.users[trade.side == types::Side::B ? 0 : 1]);
                t.timestamp = trade.time * 1000;
                t.price = *price;
                t.size = *size;
                t.tid = trade.tid;
                t.side = trade.side;
                t.is_liquidation = trade.liquidation.has_value();
                out.push_back(Event{ExternalEvent{t}});
            }
            break;
        }
        case Channel::L2Book: {
            const auto& book = std::get<types::L2Book>(payload);
            events::BookEvent event;
            levels_into(book.bids(), event.bids);
            levels_into(book.asks(), event.asks);
            event.timestamp = book.time * 1000;
            // Sent even when a side is empty or some of its levels were dropped.
            out.push_back(Event{ExternalEvent{std::move(event)}});
            break;
        }
        case Channel::Bbo: {
            const auto& bbo = std::get<types::Bbo>(payload);
            // A quote with one side missing gives no event, as the event needs both prices.
            if (!bbo.bid() || !bbo.ask()) break;
            auto bid = to_f64(bbo.bid()->px);
            auto ask = to_f64(bbo.ask()->px);
            if (!bid || !ask) break;
            out.push_back(Event{ExternalEvent{ExternalEvent::Bbo{bbo.time * 1000, *bid, *ask}}});
            break;
        }
        case Channel::ActiveAssetCtx: {
            const auto& ctx = std::get<types::Incoming::ActiveAssetCtx>(payload).ctx;
            ExternalEvent::AssetContext event;
            event.timestamp = now_us;
            // Each field falls back on its own, so one value that does not convert does not
            // discard the other.
            event.open_interest = to_f64(ctx.open_interest).value_or(0.0);
            event.funding = to_f64(ctx.funding).value_or(0.0);
            out.push_back(Event{ExternalEvent{event}});
            break;
        }
        case Channel::Candle: {
            const auto& candle = std::get<types::Candle>(payload);
            auto close = to_f64(candle.c);
            if (!close) break;
            auto interval = events::rsi_interval_from_wire(candle.i);
            if (!interval) break;
            // The candle's two times go in as received, without the factor of 1000 used for other
            // channels. An event is sent only when this call returns one.
            if (auto done = candles.update(*interval, candle.t, *close, candle.T)) {
                out.push_back(Event{ExternalEvent{*done}});
            }
            break;
        }
        case Channel::UserFills: {
            // Each fill is filtered on its own, so a batch may give fewer events than it has
            // fills, in the same order.
            for (const auto& fill : std::get<types::Incoming::UserFills>(payload).fills) {
                if (auto event = fill_event(fill)) out.push_back(std::move(*event));
            }
            break;
        }
        case Channel::OrderUpdates: {
            for (const auto& update : std::get<std::vector<types::OrderUpdate<>>>(payload)) {
                if (auto event = order_update_event(update)) out.push_back(std::move(*event));
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace kelvane::ingestion

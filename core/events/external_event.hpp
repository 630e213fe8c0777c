// Market data of the engine's coin, one value per exchange message, converted at the ingestion
// edge: times in µs since the Unix epoch, prices and sizes as f64.
//
//   Trade         one public trade (what every `OnTrade` processor receives)
//   Book          one order-book snapshot (`BookEvent`)
//   Bbo           best bid and offer prices
//   AssetContext  the coin's open interest and funding rate
//   Candle        one completed candle of an RSI interval
//
//   if (auto* t = event.trade()) volatility.on_trade(*t);
#pragma once

#include "core/events/book_event.hpp"
#include "core/events/rsi_interval.hpp"
#include "core/events/wallet_text.hpp"
#include "exchange/hypercore/types/side.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

namespace kelvane::events {

using quandrel::hypercore::types::Side;

struct ExternalEvent {
    // One public trade of the coin.
    struct Trade {
        std::optional<WalletText> wallet{};  // initiator: buyer for B, seller for A; none for 0x00..00
        std::uint64_t timestamp = 0;       // exchange trade time
        double price = 0.0;
        double size = 0.0;                 // coin units
        std::uint64_t tid = 0;             // exchange trade id
        Side side = Side::B;               // B: buyer-initiated (buy volume); A: seller-initiated
        bool is_liquidation = false;
        friend bool operator==(const Trade&, const Trade&) = default;
    };
    using Book = BookEvent;
    // Best bid and offer prices; built only when both sides are present.
    struct Bbo {
        std::uint64_t timestamp = 0;  // exchange time
        double bid = 0.0;
        double ask = 0.0;
        friend bool operator==(const Bbo&, const Bbo&) = default;
    };
    // The coin's perpetual context. The exchange gives it no time: `timestamp` is the local wall
    // clock when the message was converted.
    struct AssetContext {
        std::uint64_t timestamp = 0;
        double open_interest = 0.0;  // 0.0 when it does not convert
        double funding = 0.0;        // current funding rate; 0.0 when it does not convert
        friend bool operator==(const AssetContext&, const AssetContext&) = default;
    };
    // One completed candle.
    struct Candle {
        std::uint64_t timestamp = 0;  // the completed candle's close time
        double close = 0.0;
        RsiInterval interval = RsiInterval::OneMinute;
        friend bool operator==(const Candle&, const Candle&) = default;
    };

    std::variant<Trade, Book, Bbo, AssetContext, Candle> kind;

    // The event's own time, whatever its variant.
    std::uint64_t timestamp() const;

    const Trade* trade() const { return std::get_if<Trade>(&kind); }
    const Book* book() const { return std::get_if<Book>(&kind); }
    const Bbo* bbo() const { return std::get_if<Bbo>(&kind); }
    const AssetContext* asset_context() const { return std::get_if<AssetContext>(&kind); }
    const Candle* candle() const { return std::get_if<Candle>(&kind); }

    friend bool operator==(const ExternalEvent&, const ExternalEvent&) = default;
};

void append_debug_text(std::string& out, const ExternalEvent::Trade& trade);
void append_debug_text(std::string& out, const ExternalEvent& event);
std::string debug_text(const ExternalEvent::Trade& trade);
std::string debug_text(const ExternalEvent& event);
inline std::ostream& operator<<(std::ostream& os, const ExternalEvent& e) { return os << debug_text(e); }
inline std::ostream& operator<<(std::ostream& os, const ExternalEvent::Trade& t) { return os << debug_text(t); }

}  // namespace kelvane::events

// The market-data commands of the page: `get_mid_prices` (the market-price feed's latest map) and
// `get_candle_history` (one coin's candles of one interval over the last hours, fetched from the
// exchange's REST API of the network selected at the call).
//
// The candle query keeps no cache and builds a fresh REST client for every call; the caller reads
// the wall clock and hands the end time in:
//
//   auto candles = co_await market::candle_history({"BTC", "15m", 24}, now_ms, market::exchange_client);
//
// `get_mid_prices` only copies the map under the channel's read lock and never marks it seen.
#pragma once

#include "app/state.hpp"
#include "exchange/hypercore/chain.hpp"
#include "exchange/hypercore/http/client.hpp"
#include "exchange/hypercore/types/candle.hpp"
#include "platform/rt.hpp"
#include "platform/shell/app.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora_app::commands {
class Args;
}

namespace velmora_app::commands::market {

// One candle as the page receives it: {"time","open","high","low","close","volume"}.
struct CandleDto {
    std::uint64_t time = 0;  // open time, ms since the Unix epoch
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
    double volume = 0.0;

    friend bool operator==(const CandleDto&, const CandleDto&) = default;
};

// A value without a float form becomes 0.0; close time, coin, interval and count are dropped.
CandleDto to_dto(const quandrel::hypercore::types::Candle& candle);
// The command's result text: a JSON array of CandleDto objects, keys in the order above.
std::string to_json(const std::vector<CandleDto>& candles);

struct CandleQuery {
    std::string coin;      // sent unchanged
    std::string interval;  // one of the 14 wire names, exactly
    std::uint32_t lookback_hours = 0;
};

// Builds the REST client of a network; an error text when it cannot be built.
using ClientFactory = std::function<quandrel::hypercore::http::Outcome<quandrel::hypercore::http::ClientHandle,
                                                                        std::string>(quandrel::hypercore::Chain)>;
// The exchange's own client of the network (the program's factory).
quandrel::hypercore::http::Outcome<quandrel::hypercore::http::ClientHandle, std::string> exchange_client(
    quandrel::hypercore::Chain chain);

// The first instant of the query: `lookback_hours` before `end_ms`, held at 0 when that would be
// before the Unix epoch.
std::uint64_t start_of(std::uint64_t end_ms, std::uint32_t lookback_hours);

// The candles from start_of(end_ms, ...) to `end_ms`, in the exchange's order, or the command's
// error text: "invalid interval '<text>': Invalid candle interval: <text>" (no client is built,
// nothing is sent) or "failed to fetch candles: <cause>".
platform::rt::Task<quandrel::hypercore::http::Outcome<std::vector<CandleDto>, std::string>> candle_history(
    CandleQuery query, std::uint64_t end_ms, ClientFactory make_client);

// Command bodies as the dispatcher runs them (arguments decoded here, in table order).
void get_mid_prices(const platform::shell::Invocation& call, const Args& args);
void get_candle_history(const platform::shell::Invocation& call, const Args& args);

// The map the page's `get_mid_prices` answers with, as JSON text.
std::string mid_prices_json(const AppState& state);

}  // namespace velmora_app::commands::market

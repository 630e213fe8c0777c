/*
 * Serves current mid prices and candle history to the page. Mid prices are copied from the
 * application state and answered at once. A candle request is decoded and given its end time
 * inside the call, then a spawned task creates a client for the current chain, fetches the candles
 * and converts them to plain numbers. Errors on that path travel back as text, and answer_candles
 * turns them into the rejection.
 */
#include "app/commands/market.hpp"

#include "app/commands/args.hpp"
#include "app/market_feed.hpp"
#include "app/network.hpp"
#include "exchange/hypercore/types/candle_interval.hpp"
#include "exchange/json/writer.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

namespace velmora_app::commands::market {

namespace {

namespace http = quandrel::hypercore::http;
namespace types = quandrel::hypercore::types;
using platform::rt::Task;
using platform::shell::Invocation;

constexpr std::uint64_t kMillisPerHour = 3'600'000;

// Replaces a non-finite conversion with 0, so a candle's numbers stay finite and the writer has no
// reason to put null in their place.
double f64_or_zero(const quandrel::Decimal& value) {
    const double f = value.to_f64();
    return std::isfinite(f) ? f : 0.0;
}

// The wall clock in whole milliseconds since the Unix epoch; none before the epoch.
std::optional<std::uint64_t> now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return std::nullopt;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// The parameters are taken by value so that the coroutine owns them: it can still be waiting for
// the exchange after get_candle_history has returned.
Task<void> answer_candles(Invocation call, CandleQuery query, std::uint64_t end_ms) {
    auto candles = co_await candle_history(std::move(query), end_ms, exchange_client);
    if (candles) call.responder.resolve_json(to_json(*candles));
    else call.responder.reject(std::move(candles).error());
}

}  // namespace

CandleDto to_dto(const types::Candle& candle) {
    return CandleDto{candle.t, f64_or_zero(candle.o), f64_or_zero(candle.h), f64_or_zero(candle.l),
                     f64_or_zero(candle.c), f64_or_zero(candle.v)};
}

std::string to_json(const std::vector<CandleDto>& candles) {
    quandrel::json::Writer w;
    w.begin_array();
    for (const CandleDto& c : candles) {
        w.begin_object();
        w.key("time");
        w.unsigned_integer(c.time);
        w.key("open");
        w.number(c.open);
        w.key("high");
        w.number(c.high);
        w.key("low");
        w.number(c.low);
        w.key("close");
        w.number(c.close);
        w.key("volume");
        w.number(c.volume);
        w.end_object();
    }
    w.end_array();
    return std::move(w).take();
}

http::Outcome<http::ClientHandle, std::string> exchange_client(quandrel::hypercore::Chain chain) {
    return http::Client::create(chain);
}

// 24 hours are 86,400,000 ms, so an end of 1,700,000,000,000 gives a start of 1,699,913,600,000. A
// span longer than the time since the epoch starts at 0, because the unsigned subtraction would
// otherwise wrap to a huge value.
std::uint64_t start_of(std::uint64_t end_ms, std::uint32_t lookback_hours) {
    const std::uint64_t span = std::uint64_t{lookback_hours} * kMillisPerHour;  // below 2^54: no overflow
    return span <= end_ms ? end_ms - span : 0;
}

Task<http::Outcome<std::vector<CandleDto>, std::string>> candle_history(CandleQuery query, std::uint64_t end_ms,
                                                                        ClientFactory make_client) {
    using Result = http::Outcome<std::vector<CandleDto>, std::string>;
    // Checked before a client is made, so an unknown interval is refused without any request.
    auto interval = types::CandleInterval::from_str(query.interval);
    if (!interval) co_return Result(fmt::format("invalid interval '{}': {}", query.interval, interval.error()));

    // The chain is read on each request, so a later change of network applies to the next request
    // without a cached client to replace.
    auto client = make_client(network::chain());
    if (!client) co_return Result(fmt::format("failed to fetch candles: {}", client.error()));

    // Only the coin is moved out of query, so reading lookback_hours in the same call is fine. The
    // client lives in this coroutine's frame and therefore stays alive across the wait.
    auto candles =
        co_await (*client)->candle_snapshot(std::move(query.coin), *interval, start_of(end_ms, query.lookback_hours), end_ms);
    if (!candles) co_return Result(fmt::format("failed to fetch candles: {}", candles.error().to_string()));

    std::vector<CandleDto> out;
    out.reserve(candles->size());
    for (const auto& candle : *candles) out.push_back(to_dto(candle));
    co_return Result(std::move(out));
}

std::string mid_prices_json(const AppState& state) {
    MidPrices copy;
    {
        // The inner scope ends the borrow before the JSON is built, so the serialising works on
        // the copy alone and does not hold on to the shared value.
        auto current = state.mid_prices.borrow();
        copy = *current;
    }
    return market_feed::to_json(copy);
}

void get_mid_prices(const Invocation& call, const Args&) {
    call.responder.resolve_json(mid_prices_json(*call.app.state<AppState>()));
}

void get_candle_history(const Invocation& call, const Args& args) {
    // Braces evaluate their items from left to right, so with several bad arguments the error
    // names coin first, then interval, then lookbackHours.
    CandleQuery query{args.text("coin"), args.text("interval"), args.u32("lookbackHours")};
    // The end of the window is fixed here, before the task is spawned, so a delay in starting it
    // does not shift the requested range.
    const auto end = now_ms();
    if (!end) {
        std::fputs("system clock before epoch\n", stderr);
        call.responder.reject("system clock before epoch");
        return;
    }
    platform::rt::spawn(answer_candles(call, std::move(query), *end));
}

}  // namespace velmora_app::commands::market

// Replay throughput: a tape of exchange frames (trades, books, quotes, contexts, candles) decoded,
// converted by the ingestion's conversion and dispatched to a signal-only engine with a tick every
// 100 ms of tape time, as the replay tool does. Reported in trades per second of wall time.
#include "core/engine/dispatch.hpp"
#include "core/ingestion/convert.hpp"
#include "core/ingestion/open_candles.hpp"
#include "exchange/hypercore/types/incoming.hpp"
#include "platform/rt/runtime.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>

namespace {

using kelvane::events::Event;

// About 80 % trade frames of one to four trades each, the rest books, quotes, contexts and candles.
std::vector<std::string> tape(std::size_t frames) {
    // The fixed seed makes repeated runs of one build replay the same tape, so their throughput
    // can be compared.
    std::mt19937_64 rng(3);
    std::normal_distribution<double> step(0.0, 2.0);
    std::exponential_distribution<double> size(20.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::string> out;
    double px = 66'650.0;
    std::uint64_t t = 1'781'528'000'000;
    std::uint64_t tid = 1;
    for (std::size_t i = 0; i < frames; ++i) {
        // Frames lie 20 to 119 ms apart, so timestamps strictly increase from frame to frame,
        // while the trades inside one frame share a single time.
        t += 20 + rng() % 100;
        // One draw picks the frame kind through cumulative limits: 0.80 trades, then 0.08 books,
        // 0.08 quotes, 0.02 contexts and 0.02 candles. A draw of 0.90, for example, fails the
        // first two tests and makes a quote.
        const double k = unit(rng);
        if (k < 0.80) {
            std::string data;
            const int n = 1 + static_cast<int>(rng() % 4);
            for (int j = 0; j < n; ++j) {
                px += step(rng);
                if (j) data += ',';
                // Doubled braces are literal JSON braces to fmt, single ones are placeholders. The
                // price walks on with each trade, and the offset of 0.0001 keeps a tiny drawn size
                // from printing as zero.
                data += fmt::format(
                    R"({{"coin":"BTC","side":"{}","px":"{:.1f}","sz":"{:.5f}","hash":"0xabab","time":{},"tid":{},)"
                    R"("users":["0x{:040x}","0x{:040x}"]}})",
                    rng() % 2 ? 'A' : 'B', px, 0.0001 + size(rng), t, tid++, 0xabc000 + rng() % 50,
                    0xabc000 + rng() % 50);
            }
            out.push_back(R"({"channel":"trades","data":[)" + data + "]}");
        } else if (k < 0.88) {
            // Ten levels a side, stepping away from the last trade price by 1.0 each, with the
            // best bid and ask 0.5 either side of it.
            std::string bids, asks;
            for (int j = 0; j < 10; ++j) {
                if (j) bids += ',', asks += ',';
                bids += fmt::format(R"({{"px":"{:.1f}","sz":"{:.4f}","n":2}})", px - 0.5 - j, 0.1 + unit(rng) * 3);
                asks += fmt::format(R"({{"px":"{:.1f}","sz":"{:.4f}","n":2}})", px + 0.5 + j, 0.1 + unit(rng) * 3);
            }
            out.push_back(fmt::format(R"({{"channel":"l2Book","data":{{"coin":"BTC","levels":[[{}],[{}]],"time":{}}}}})",
                                      bids, asks, t));
        } else if (k < 0.96) {
            out.push_back(fmt::format(
                R"({{"channel":"bbo","data":{{"coin":"BTC","time":{},"bbo":[{{"px":"{:.1f}","sz":"1.2","n":3}},{{"px":"{:.1f}","sz":"0.7","n":2}}]}}}})",
                t, px - 0.5, px + 0.5));
        } else if (k < 0.98) {
            out.push_back(fmt::format(
                R"({{"channel":"activeAssetCtx","data":{{"coin":"BTC","ctx":{{"dayNtlVlm":"1.0","prevDayPx":"66000.0","markPx":"{0:.1f}",)"
                R"("midPx":"{0:.1f}","impactPxs":["{0:.1f}","{0:.1f}"],"dayBaseVlm":"1.0","funding":"0.00001","openInterest":"{1:.2f}",)"
                R"("oraclePx":"{0:.1f}","premium":"0.0"}}}}}})",
                px, 10'000.0 + unit(rng) * 100));
        } else {
            // Integer division floors the time to its minute: 1'781'528'000'120 gives an open of
            // 1'781'527'980'000 and a close of 1'781'528'039'999.
            const std::uint64_t o = t / 60'000 * 60'000;
            out.push_back(fmt::format(
                R"({{"channel":"candle","data":{{"t":{0},"T":{1},"s":"BTC","i":"1m","o":"{2:.1f}","c":"{2:.1f}","h":"{2:.1f}","l":"{2:.1f}","v":"1.0","n":10}}}})",
                o, o + 59'999, px));
        }
    }
    return out;
}

// A coroutine that holds the frames by reference, so the caller must keep them alive until the
// task completes. It builds a new engine, converter and candle store on each call, so no state
// carries over from one replay to the next.
platform::rt::Task<std::uint64_t> replay(const std::vector<std::string>& frames) {
    kelvane::orders::OrderManagerSettings settings;
    settings.coin = "BTC";
    settings.first_order_id = 1;
    kelvane::orders::OrderManager orders(nullptr, nullptr, settings);
    kelvane::engine::Engine engine(kelvane::config::EngineConfig(40.0), false, std::move(orders), std::nullopt, "BTC");
    // Set before the first dispatch, since the order manager above was built with two null
    // pointers.
    engine.set_signal_only(true);
    kelvane::ingestion::MessageConverter converter("BTC", 0);
    kelvane::ingestion::OpenCandles candles;
    std::vector<Event> events;
    // `clock` is the highest external timestamp met so far and goes into each conversion. A
    // `next_tick` of 0 means that no timestamp has been seen yet.
    std::uint64_t clock = 0, next_tick = 0, trades = 0;
    for (const auto& frame : frames) {
        auto decoded = quandrel::hypercore::types::decode_incoming(frame);
        // A frame that fails to decode is skipped without an error, so it adds nothing to the
        // trade count but still counts in frames/s.
        if (!decoded) continue;
        converter.convert(std::move(*decoded), candles, clock, events);
        for (auto& event : events) {
            // Events without an external payload get 0, which neither starts the ticks nor moves
            // the clock.
            const std::uint64_t ts = event.external() ? event.external()->timestamp() : 0;
            if (next_tick == 0 && ts != 0) next_tick = ts;
            // Ticks due up to and including the event's time go out before the event. If the first
            // timestamp is 1'000'000, a tick goes out at that time; an event at 1'350'000 is then
            // preceded by ticks at 1'100'000, 1'200'000 and 1'300'000.
            while (next_tick != 0 && next_tick <= ts) {
                co_await engine.dispatch(Event{Event::Tick{next_tick}});
                next_tick += 100'000;
            }
            // An event with an older timestamp must not turn the clock back.
            if (ts > clock) clock = ts;
            // Counted before the dispatch, because the event is moved from on the next line.
            if (event.external() && event.external()->trade()) ++trades;
            co_await engine.dispatch(std::move(event));
        }
    }
    co_return trades;
}

void BM_ReplayThroughput(benchmark::State& state) {
    // Built once outside the timed loop, so formatting the JSON is not part of the result.
    const auto frames = tape(50'000);
    std::uint64_t trades = 0;
    // Each iteration is one full replay, including the construction and destruction of the engine.
    for (auto _ : state) trades += platform::rt::block_on(replay(frames));
    // `kIsRate` divides the total by the elapsed time, which `UseRealTime` below makes wall time
    // rather than CPU time.
    state.counters["trades/s"] = benchmark::Counter(static_cast<double>(trades), benchmark::Counter::kIsRate);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames.size() * state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReplayThroughput)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

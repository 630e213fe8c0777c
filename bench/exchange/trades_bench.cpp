// Decoding a trades payload into Trade records (exact decimals, addresses), on the text road and
// from a buffered copy, per payload of 50 trades.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "exchange/hypercore/types/trade.hpp"

namespace json = quandrel::json;
using quandrel::hypercore::types::Trade;

namespace {

// Builds a JSON array of `count` trades from the index alone, so equal counts give equal text and
// both benchmarks decode the same input.
std::string trades_payload(int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        if (i) out += ',';
        out += R"({"coin":"BTC","side":")";
        // Even indexes are "B" and odd ones "A", so both sides occur.
        out += (i % 2 ? "A" : "B");
        // The varying digits keep a fixed width: i = 12 gives px 66653.2, sz 0.004, and time and
        // tid ending in 22. Two-digit endings run from 10 to 99, so tids stay distinct up to 90
        // trades.
        out += R"(","px":"66653.)" + std::to_string(i % 10) + R"(","sz":"0.00)" + std::to_string(1 + i % 9) +
               R"(","hash":"0xe29fd267b4d2c6f0e41904231bbec90000daea4d4fd5e5c286687dba73d6a0db","time":17815280658)" +
               std::to_string(10 + i % 90) + R"(,"tid":7452104347036)" + std::to_string(10 + i % 90) +
               R"(,"users":["0x5e9ee1089755c3435139848e47e6635505d5a13a","0x360878d351f05975e25f1807a27895e1e5e004fb"]})";
    }
    out += "]";
    return out;
}

void BM_TradesFromText(benchmark::State& state) {
    const std::string payload = trades_payload(50);
    for (auto _ : state) {
        auto r = json::from_text<std::vector<Trade>>(payload);
        if (!r.ok()) state.SkipWithError(r.error().to_string().c_str());
        benchmark::DoNotOptimize(r);
    }
    // Every iteration decodes the same payload, so iterations times its size is the exact byte
    // total.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
    // The 50 must match the count given to trades_payload, or the items-per-second figure is
    // wrong.
    state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_TradesFromText);

// Parses into a json::Value first and decodes from that, with both steps inside the timed loop, so
// the difference from BM_TradesFromText is the price of the intermediate copy.
void BM_TradesFromBufferedCopy(benchmark::State& state) {
    const std::string payload = trades_payload(50);
    for (auto _ : state) {
        auto v = json::Value::parse(payload);
        auto r = json::from_value<std::vector<Trade>>(*v);
        if (!r.ok()) state.SkipWithError(r.error().to_string().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
    state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_TradesFromBufferedCopy);

}  // namespace

// The market task's per-message work: one exchange frame decoded and converted into engine
// events, for a trades frame of 50 trades and an l2Book frame of 20 levels a side, with the
// allocations per frame. Decoding alone is measured beside it on the same bytes.
#include "bench/core/counting_new.hpp"

#include <benchmark/benchmark.h>

#include "core/ingestion/convert.hpp"
#include "exchange/hypercore/types/incoming.hpp"

#include <string>
#include <vector>

namespace {

namespace types = quandrel::hypercore::types;
using kelvane::ingestion::MessageConverter;
using kelvane::ingestion::OpenCandles;

// Fields are built from the index, so the same count gives the same bytes: trade 12 has side B, px
// 66653.2, sz 0.004 and a time and tid ending in 22. The suffix `10 + i % 90` stays two digits
// wide, which keeps `time` at 13 digits; tids repeat from the 91st trade on.
std::string trades_frame(int count) {
    std::string out = R"({"channel":"trades","data":[)";
    for (int i = 0; i < count; ++i) {
        if (i) out += ',';
        out += R"({"coin":"BTC","side":")";
        out += (i % 2 ? "A" : "B");
        out += R"(","px":"66653.)" + std::to_string(i % 10) + R"(","sz":"0.00)" + std::to_string(1 + i % 9) +
               R"(","hash":"0xe29fd267b4d2c6f0e41904231bbec90000daea4d4fd5e5c286687dba73d6a0db","time":17815280658)" +
               std::to_string(10 + i % 90) + R"(,"tid":7452104347036)" + std::to_string(10 + i % 90) +
               R"(,"users":["0x5e9ee1089755c3435139848e47e6635505d5a13a","0x360878d351f05975e25f1807a27895e1e5e004fb"]})";
    }
    return out + "]}";
}

// Bids step down from 98450.0 and asks up from 98451.0, so the book never crosses; with 20 levels
// they end at 98440.5 and 98460.5. `std::to_string` writes six decimals, as in "98449.500000".
std::string book_frame(int levels) {
    auto side = [levels](double start, double step) {
        std::string out = "[";
        for (int i = 0; i < levels; ++i) {
            if (i) out += ',';
            out += R"({"px":")" + std::to_string(start + step * i) + R"(","sz":"1.25","n":3})";
        }
        return out + "]";
    };
    return R"({"channel":"l2Book","data":{"coin":"BTC","time":1703875200000,"levels":[)" + side(98450.0, -0.5) + "," +
           side(98451.0, 0.5) + "]}}";
}

void run(benchmark::State& state, const std::string& frame, bool convert) {
    MessageConverter converter("BTC", 0);
    OpenCandles candles;
    std::vector<kelvane::events::Event> out;
    out.reserve(64);
    std::size_t events = 0;
    // Read after the frame, the converter and the reserved `out` exist, so their setup does not
    // count towards allocs/frame.
    auto before = bench_alloc::allocations();
    for (auto _ : state) {
        auto decoded = types::decode_incoming(frame);
        if (!decoded.ok()) state.SkipWithError(decoded.error().to_string().c_str());
        if (convert) {
            // The decoded message is moved from here, so each iteration has to decode the frame
            // again. `converter` and `candles` live across iterations.
            converter.convert(std::move(decoded).value(), candles, 0, out);
            events += out.size();
        }
        benchmark::DoNotOptimize(out);
    }
    // Already divided by the iterations, hence no `kAvgIterations` flag as well.
    state.counters["allocs/frame"] = benchmark::Counter(
        static_cast<double>(bench_alloc::allocations() - before) / static_cast<double>(state.iterations()));
    // Items are engine events, not frames; the decode-only runs produce none and report no item
    // rate.
    if (convert) state.SetItemsProcessed(static_cast<std::int64_t>(events));
}

void BM_TradesFrameDecode(benchmark::State& state) { run(state, trades_frame(50), false); }
void BM_TradesFrameDecodeAndConvert(benchmark::State& state) { run(state, trades_frame(50), true); }
void BM_BookFrameDecode(benchmark::State& state) { run(state, book_frame(20), false); }
void BM_BookFrameDecodeAndConvert(benchmark::State& state) { run(state, book_frame(20), true); }
BENCHMARK(BM_TradesFrameDecode);
BENCHMARK(BM_TradesFrameDecodeAndConvert);
BENCHMARK(BM_BookFrameDecode);
BENCHMARK(BM_BookFrameDecodeAndConvert);

}  // namespace

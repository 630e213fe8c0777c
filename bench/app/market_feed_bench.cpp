// The market-price feed's work per allMids message of 150 coins (the size of the exchange's
// default dex): decoding the frame, and publishing it (the coin-to-mid map, the page payload and
// the watch replacement), beside the whole road from frame to payload in one run.
#include <benchmark/benchmark.h>

#include <string>
#include <variant>

#include "app/market_feed.hpp"
#include "exchange/hypercore/ws/wire.hpp"

namespace {

namespace ws = quandrel::hypercore::ws;
using quandrel::hypercore::types::Incoming;

constexpr int kCoins = 150;

// Builds the frame by hand so its size is fixed from run to run. Prices are text, as "COIN" plus
// the index mapped to a quoted decimal: index 0 gives 1.10000 and index 2 gives 75.10002 (1 + 2 *
// 37, then 10000 + 2). The closing three braces end the mids, the data and the frame.
std::string all_mids_frame(int coins) {
    std::string text = R"({"channel":"allMids","data":{"mids":{)";
    for (int i = 0; i < coins; ++i) {
        if (i) text += ',';
        text += "\"COIN" + std::to_string(i) + "\":\"" + std::to_string(1 + i * 37) + "." + std::to_string(10000 + i) +
                "\"";
    }
    return text + "}}}";
}

// Unwraps two variants, and std::get throws if the frame decoded to anything but an allMids
// message, so a benchmark cannot run on the wrong input. The payload is returned by value because
// the decode result dies here.
Incoming::AllMids decoded(const std::string& frame) {
    auto r = ws::wire::decode(frame);
    return std::get<Incoming::AllMids>(std::get<Incoming>(r).payload);
}

void BM_DecodeAllMidsFrame(benchmark::State& state) {
    const std::string frame = all_mids_frame(kCoins);
    for (auto _ : state) {
        auto r = ws::wire::decode(frame);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeAllMidsFrame);

void BM_PublishAllMids(benchmark::State& state) {
    // Decoded once before the loop, so parsing stays out of the publish time.
    const Incoming::AllMids message = decoded(all_mids_frame(kCoins));
    auto [tx, rx] = platform::rt::watch<velmora_app::MidPrices>(velmora_app::MidPrices{});
    std::size_t bytes = 0;
    for (auto _ : state) {
        velmora_app::MidPrices mids = velmora_app::market_feed::mid_prices_of(message);
        std::string payload = velmora_app::market_feed::to_json(mids);
        bytes = payload.size();
        // Comes after the payload is built, because the move gives the map away.
        tx.send(std::move(mids));
        benchmark::DoNotOptimize(payload);
    }
    state.counters["payload_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PublishAllMids);

void BM_FrameToPayload(benchmark::State& state) {
    const std::string frame = all_mids_frame(kCoins);
    auto [tx, rx] = platform::rt::watch<velmora_app::MidPrices>(velmora_app::MidPrices{});
    for (auto _ : state) {
        auto r = ws::wire::decode(frame);
        // A reference into the decode result, valid until the iteration ends; it spares this path
        // a payload copy that the feed's own work would not include.
        const auto& message = std::get<Incoming::AllMids>(std::get<Incoming>(r).payload);
        velmora_app::MidPrices mids = velmora_app::market_feed::mid_prices_of(message);
        std::string payload = velmora_app::market_feed::to_json(mids);
        tx.send(std::move(mids));
        benchmark::DoNotOptimize(payload);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameToPayload);

}  // namespace

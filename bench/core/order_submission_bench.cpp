// From an accepted entry intent to the signed request body that the REST client hands to the HTTP
// client: the order manager records the intent, the entry order is built (price to the tick, size
// in size steps, client order id), signed with a nonce from the process-wide source and written as
// JSON. The same steps `Client::place` runs before its one POST; beside it the signing alone on
// the same order, so the order manager's own share shows.
#include "bench/core/counting_new.hpp"
#include "core/orders/order_submission.hpp"
#include "exchange/hypercore/types/actions/action.hpp"
#include "exchange/hypercore/types/actions/action_request.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace kelvane::orders;
namespace types = quandrel::hypercore::types;

std::shared_ptr<const quandrel::eth::PrivateKey> bench_key() {
    static const auto key = std::make_shared<const quandrel::eth::PrivateKey>(quandrel::eth::PrivateKey::generate());
    return key;
}

OrderManagerSettings btc() {
    OrderManagerSettings s;
    s.coin = "BTC";
    s.asset = 0;
    s.size_decimals = 5;
    s.max_price_decimals = 1;
    s.first_order_id = 1'765'000'000'000;
    return s;
}

OrderIntent entry_intent(double price) {
    OrderIntent::Enter e;
    e.direction = kelvane::delta::Direction::Long;
    e.price = price;
    e.size = 0.01234;
    e.signal_snapshot = {kelvane::delta::Direction::Long, kelvane::engine::setups::SetupPattern::SweepReversal,
                         kelvane::engine::setups::Confidence::High};
    return OrderIntent{e};
}

void BM_AcceptedIntentToSignedBytes(benchmark::State& state) {
    OrderManager orders(nullptr, bench_key(), btc());
    std::uint64_t now = 1'765'000'000'000'000;
    double price = 97'123.4;
    std::size_t bytes = 0;
    const std::uint64_t allocations_before = bench_alloc::allocations();
    for (auto _ : state) {
        orders.pending_entry.reset();
        orders.handle(entry_intent(price), now);
        auto req = entry_order_request(orders, *orders.pending_entry);
        types::BatchOrder batch;
        batch.orders.push_back(std::move(*req));
        auto signed_request = types::Action::sign_sync(types::Action{std::move(batch)}, *orders.signer,
                                                       orders.next_nonce(), std::nullopt, std::nullopt,
                                                       quandrel::hypercore::Chain::Mainnet);
        std::string body = signed_request->to_json();
        bytes = body.size();
        benchmark::DoNotOptimize(body);
        now += 1'000'000;
        price += 0.1;
    }
    state.counters["allocs/op"] = benchmark::Counter(
        static_cast<double>(bench_alloc::allocations() - allocations_before), benchmark::Counter::kAvgIterations);
    state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_AcceptedIntentToSignedBytes);

// Reference: signing and writing the same order, built once.
void BM_SignSameOrderOnly(benchmark::State& state) {
    OrderManager orders(nullptr, bench_key(), btc());
    orders.handle(entry_intent(97'123.4), 0);
    const auto req = *entry_order_request(orders, *orders.pending_entry);
    std::uint64_t nonce = 1'765'000'000'000;
    for (auto _ : state) {
        types::BatchOrder batch;
        batch.orders.push_back(req);
        auto signed_request = types::Action::sign_sync(types::Action{std::move(batch)}, *bench_key(), nonce++,
                                                       std::nullopt, std::nullopt, quandrel::hypercore::Chain::Mainnet);
        std::string body = signed_request->to_json();
        benchmark::DoNotOptimize(body);
    }
}
BENCHMARK(BM_SignSameOrderOnly);

// The order itself: price to the tick and size to size steps as decimals.
void BM_EntryOrderRequest(benchmark::State& state) {
    OrderManager orders(nullptr, bench_key(), btc());
    orders.handle(entry_intent(97'123.4), 0);
    for (auto _ : state) {
        auto req = entry_order_request(orders, *orders.pending_entry);
        benchmark::DoNotOptimize(req);
        orders.pending_entry->price += 0.1;
    }
}
BENCHMARK(BM_EntryOrderRequest);

}  // namespace

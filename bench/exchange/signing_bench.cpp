// Signing one order action end to end against a bare secp256k1 signature of a 32-byte digest.
#include "exchange/eth/private_key.hpp"
#include "exchange/eth/secp256k1.hpp"
#include "exchange/hypercore/types/actions/action.hpp"
#include "exchange/hypercore/types/actions/action_request.hpp"

#include <benchmark/benchmark.h>

#include <secp256k1.h>
#include <secp256k1_recovery.h>

namespace {

using namespace quandrel;
using namespace quandrel::hypercore::types;

// The key is generated on the first call and kept in a function-local static, so both benchmarks
// sign with the same key.
const eth::PrivateKey& bench_key() {
    static const eth::PrivateKey key = eth::PrivateKey::generate();
    return key;
}

// A batch of one immediate-or-cancel limit order, which keeps the cost measured per iteration that
// of a single order.
Action order() {
    return Action{BatchOrder{{OrderRequest{5, true, Decimal::parse("18.25").value(), Decimal::parse("0.5").value(), false,
                                           Limit{TimeInForce::Ioc}, Cloid::from_order_number(42)}},
                             OrderGrouping::Na}};
}

// The action is built once outside the loop; each iteration covers signing it and writing the
// request as JSON.
void BM_SignOrderEndToEnd(benchmark::State& state) {
    const Action action = order();
    std::uint64_t nonce = 1700000000000ULL;
    for (auto _ : state) {
        // The nonce grows by one per iteration, from 1700000000000 to 1700000000001 and so on, so
        // no two iterations sign the same request.
        auto req = Action::sign_sync(action, bench_key(), nonce++, std::nullopt, std::nullopt, hypercore::Chain::Mainnet);
        std::string body = req->to_json();
        benchmark::DoNotOptimize(body);
    }
}
BENCHMARK(BM_SignOrderEndToEnd);

void BM_BareRecoverableSign(benchmark::State& state) {
    eth::Hash32 digest = eth::keccak256(std::string_view("digest"));
    secp256k1_ecdsa_recoverable_signature sig;
    for (auto _ : state) {
        const int ok = secp256k1_ecdsa_sign_recoverable(eth::context(), &sig, digest.data(), bench_key().secret().data(),
                                                        nullptr, nullptr);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(sig);
        // Changes the first byte so that successive iterations sign different digests; it wraps
        // from 255 to 0, so the digests repeat after 256 iterations.
        ++digest[0];
    }
}
BENCHMARK(BM_BareRecoverableSign);

}  // namespace

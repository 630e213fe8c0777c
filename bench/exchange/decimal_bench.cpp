// Decimal parsing, text and the price-tick rounding on the order path.
#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

#include "exchange/decimal/decimal.hpp"
#include "exchange/hypercore/price_tick.hpp"

namespace {

using quandrel::Decimal;

// Mixes short and long texts, leading zeros, a negative sign and many fractional digits. The last
// one is 2^96 − 1, the largest 96-bit integer.
constexpr std::array<std::string_view, 6> kTexts{"97250.6", "0.000123", "18.250", "-1234.56789",
                                                 "0.12345678901234567", "79228162514264337593543950335"};

void BM_ParsePlain(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        // Cycles through the texts, so the reported time is an average over short and long inputs.
        auto d = Decimal::parse(kTexts[i++ % kTexts.size()]);
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_ParsePlain);

void BM_ParseScientific(benchmark::State& state) {
    for (auto _ : state) {
        auto d = Decimal::parse_any("1.2345e-4");
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_ParseScientific);

void BM_FromF64(benchmark::State& state) {
    double v = 97250.6;
    for (auto _ : state) {
        auto d = Decimal::from_f64(v);
        benchmark::DoNotOptimize(d);
        // Gives each call a new value. Repeated binary addition of 0.1 also gathers rounding
        // error, so later inputs are not all short decimals.
        v += 0.1;
    }
}
BENCHMARK(BM_FromF64);

void BM_NormalizedText(benchmark::State& state) {
    // The two trailing zeros give the normalization something to remove: 97250.600 should read
    // 97250.6.
    const Decimal d = *Decimal::parse("97250.600");
    for (auto _ : state) {
        auto s = d.to_normalized_string();
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_NormalizedText);

void BM_PriceTickRound(benchmark::State& state) {
    const quandrel::hypercore::PriceTick tick{static_cast<std::int64_t>(state.range(0))};
    // Parsed before the loop so that only the rounding is timed. The prices differ in magnitude
    // and in number of decimals, and 3.5 has just one.
    const std::array<Decimal, 4> prices{*Decimal::parse("97250.6123"), *Decimal::parse("0.123456"),
                                        *Decimal::parse("101.2351"), *Decimal::parse("3.5")};
    std::size_t i = 0;
    for (auto _ : state) {
        auto r = tick.round(prices[i++ % prices.size()]);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_PriceTickRound)->Arg(1)->Arg(5);

void BM_Div(benchmark::State& state) {
    // 1/7 never terminates in decimal, so the division has to run to the limit of the type's
    // precision.
    const Decimal a = *Decimal::parse("1");
    const Decimal b = *Decimal::parse("7");
    for (auto _ : state) {
        auto r = a.checked_div(b);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_Div);

}  // namespace

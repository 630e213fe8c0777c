/*
 * Tests the small value types of the exchange layer: wire names of sides and candle intervals,
 * price ticks, and the conversion of a Token into a SpotToken. The price tables give prices as
 * text and compare to_string(), so trailing zeros count. The token tests vary name, index and
 * contract one case at a time to show which of them decides the contract, extra decimals and
 * system address.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "exchange/hypercore/chain.hpp"
#include "exchange/hypercore/price_tick.hpp"
#include "exchange/hypercore/spot_token.hpp"
#include "exchange/hypercore/types/candle_interval.hpp"
#include "exchange/hypercore/types/side.hpp"

using quandrel::Decimal;
using quandrel::eth::Address;
using quandrel::hypercore::Chain;
using quandrel::hypercore::EvmContract;
using quandrel::hypercore::PriceTick;
using quandrel::hypercore::SpotToken;
using quandrel::hypercore::Token;
using quandrel::hypercore::types::CandleInterval;
using quandrel::hypercore::types::Side;

namespace {
// The text must be a valid decimal, as the parse result is dereferenced unchecked.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }
}  // namespace

TEST(Side, WireNamesAndIndices) {
    EXPECT_EQ(wire_name(Side::B), "B");
    EXPECT_EQ(wire_name(Side::A), "A");
    EXPECT_EQ(static_cast<int>(Side::B), 0);
    EXPECT_EQ(static_cast<int>(Side::A), 1);
    EXPECT_EQ(quandrel::hypercore::types::side_from_wire("B"), Side::B);
    EXPECT_EQ(quandrel::hypercore::types::side_from_wire("A"), Side::A);
    // Lookup is case-sensitive and gives an empty result for unknown names.
    EXPECT_FALSE(quandrel::hypercore::types::side_from_wire("b"));
    EXPECT_FALSE(quandrel::hypercore::types::side_from_wire(""));
}

TEST(Chain, DisplayForm) {
    std::ostringstream os;
    os << Chain::Mainnet << "," << Chain::Testnet;
    EXPECT_EQ(os.str(), "Mainnet,Testnet");
}

TEST(CandleInterval, AllWireNamesRoundTripInIndexOrder) {
    // Array position is the expected index(), so the order matters here. 1m and 1M differ only in
    // case and are both valid.
    const char* const names[] = {"1m", "3m", "5m", "15m", "30m", "1h", "2h", "4h", "8h", "12h", "1d", "3d", "1w", "1M"};
    for (std::size_t i = 0; i < 14; ++i) {
        auto c = CandleInterval::from_str(names[i]);
        ASSERT_TRUE(c) << names[i];
        EXPECT_EQ(c->index(), i);
        EXPECT_EQ(c->wire_name(), names[i]);
    }
    EXPECT_EQ(*CandleInterval::from_str("1M"), CandleInterval::OneMonth);
    EXPECT_EQ(*CandleInterval::from_str("1m"), CandleInterval::OneMinute);
    // Input is neither trimmed nor normalised: 60m is rejected although 1h exists. The error
    // repeats the input unchanged.
    for (const char* bad : {"1H", " 1m", "1m ", "", "60m", "1mm"}) {
        auto c = CandleInterval::from_str(bad);
        ASSERT_FALSE(c) << bad;
        EXPECT_EQ(c.error(), std::string("Invalid candle interval: ") + bad);
    }
}

TEST(PriceTick, TickForTable) {
    struct Case {
        // Upper limit on decimal places. A negative value acts as 0, and 40 is held to 28 places.
        std::int64_t max;
        const char* price;
        const char* tick;  // nullptr: none
    };
    // The tick is 10^-e, with e = 5 - ceil(log10(price)) held between 0 and max. For 101.234 the
    // logarithm rounds up to 3, so e is 2 and the tick 0.01. An exact power of ten belongs to the
    // finer step below it: 100 gives e = 3 and 0.001, while 100.01 gives 0.01. For 0.000123, e
    // would be 8, but max cuts it to 6. At 123456 e would be -1, so the tick stays 1.
    const Case cases[] = {
        {6, "0.000123", "0.000001"}, {6, "0.5", "0.00001"},   {6, "1", "0.00001"},     {6, "1.5", "0.0001"},
        {6, "100", "0.001"},         {6, "101.234", "0.01"},  {6, "123456", "1"},      {2, "1.5", "0.01"},
        {6, "99.99", "0.001"},       {6, "100.01", "0.01"},   {6, "1000000", "1"},     {6, "100.00", "0.001"},
        {6, "0", nullptr},           {6, "-5", nullptr},      {6, "-0.00", nullptr},   {0, "0.000123", "1"},
        {0, "1.5", "1"},             {0, "123456789", "1"},   {28, "0.0000000000000000000000000001", "0.0000000000000000000000000001"},
        {40, "0.0000000000000000000000000001", "0.0000000000000000000000000001"},
        {-3, "1.5", "1"},
    };
    for (const auto& c : cases) {
        const PriceTick tick{c.max};
        auto t = tick.tick_for(dec(c.price));
        if (c.tick == nullptr) {
            // Zero and negative prices have no tick, and round() has to refuse them as well.
            EXPECT_FALSE(t) << c.price;
            EXPECT_FALSE(tick.round(dec(c.price))) << c.price;
            continue;
        }
        ASSERT_TRUE(t) << c.price;
        EXPECT_EQ(t->to_string(), c.tick) << "max " << c.max << " price " << c.price;
    }
}

TEST(PriceTick, RoundTable) {
    struct Case {
        std::int64_t max;
        const char* price;
        const char* rounded;  // to_string(): keeps exactly e places
    };
    // Ties go down: 101.235 becomes 101.23 and 3.5 becomes 3, where half-to-even would give 4.
    // Anything past the tie goes up, so 101.2351 gives 101.24. The places come from the price
    // before rounding: 99.999999 has e = 3 and yields 100.000, although 100.01 would get two
    // places. A tiny positive price may round to zero and still return a value.
    const Case cases[] = {
        {6, "101.234", "101.23"},  {6, "101.235", "101.23"}, {6, "101.2351", "101.24"}, {6, "0.123456", "0.12346"},
        {6, "0.5", "0.50000"},     {0, "2.5", "2"},          {0, "3.5", "3"},           {0, "2.51", "3"},
        {5, "971.2346", "971.23"}, {1, "971.2346", "971.2"}, {5, "0.123456", "0.12346"}, {6, "100", "100.000"},
        {6, "99.999999", "100.000"}, {6, "123456.5", "123456"}, {6, "123457.5", "123457"}, {6, "0.0000005", "0.000000"},
        {6, "0.0000015", "0.000001"}, {6, "79228162514264337593543950335", "79228162514264337593543950335"},
        {6, "7922816251426433759354395033.5", "7922816251426433759354395033"},
    };
    for (const auto& c : cases) {
        auto r = PriceTick{c.max}.round(dec(c.price));
        ASSERT_TRUE(r) << c.price;
        EXPECT_EQ(r->to_string(), c.rounded) << "max " << c.max << " price " << c.price;
    }
}

namespace {
Token token(std::string name, std::uint64_t index, std::optional<EvmContract> contract) {
    Token t;
    t.name = std::move(name);
    t.index = index;
    // A marker byte, checked at the end of the test to show that the id is carried over.
    t.token_id[15] = 7;
    t.sz_decimals = 2;
    t.wei_decimals = 8;
    t.evm_contract = contract;
    return t;
}
Address filled(std::uint8_t b) {
    Address::Bytes bytes;
    bytes.fill(b);
    return Address(bytes);
}
const Address kSomeContract = *Address::from_hex("0x1111111111111111111111111111111111111111");
}  // namespace

TEST(SpotToken, FromToken) {
    // The 3 is the contract's extra wei decimals.
    const EvmContract contract{kSomeContract, 3};

    // USDC with a contract gets a fixed address in place of the given one, but keeps the given
    // extra decimals. Without a contract it stays empty, and the match is on the exact name, so
    // "usdc" keeps its own contract.
    const SpotToken usdc = SpotToken::from(token("USDC", 0, contract));
    EXPECT_EQ(usdc.evm_contract->to_hex(), "0xb88339cb7199b77e23db6e890353e22632ba630f");
    EXPECT_EQ(usdc.evm_extra_wei_decimals, 3);
    EXPECT_EQ(usdc.system_address->to_hex(), "0x2000000000000000000000000000000000000000");

    const SpotToken usdc_plain = SpotToken::from(token("USDC", 0, std::nullopt));
    EXPECT_FALSE(usdc_plain.evm_contract);
    EXPECT_EQ(usdc_plain.evm_extra_wei_decimals, 0);
    EXPECT_FALSE(usdc_plain.system_address);

    const SpotToken lower = SpotToken::from(token("usdc", 5, contract));
    EXPECT_EQ(lower.evm_contract, kSomeContract);
    // The general system address is a first byte of 0x20 with the token index in the low bytes,
    // here 5.
    EXPECT_EQ(lower.system_address->to_hex(), "0x2000000000000000000000000000000000000005");

    // HYPE gets a contract and 10 extra decimals even when the token has none. A given contract
    // replaces both, but the system address stays all 0x22 and ignores the index.
    const SpotToken hype = SpotToken::from(token("HYPE", 150, std::nullopt));
    EXPECT_EQ(hype.evm_contract, filled(0x55));
    EXPECT_EQ(hype.evm_extra_wei_decimals, 10);
    EXPECT_EQ(hype.system_address, filled(0x22));

    const SpotToken hype_contract = SpotToken::from(token("HYPE", 150, contract));
    EXPECT_EQ(hype_contract.evm_contract, kSomeContract);
    EXPECT_EQ(hype_contract.evm_extra_wei_decimals, 3);
    EXPECT_EQ(hype_contract.system_address, filled(0x22));

    const SpotToken plain = SpotToken::from(token("PURR", 1, std::nullopt));
    EXPECT_FALSE(plain.evm_contract);
    EXPECT_FALSE(plain.system_address);

    // An index of 2^32 + 1 is cut to 32 bits in SpotToken::index, leaving 1, but the system
    // address is built from the full value and ends in 100000001. Building it from the narrowed
    // index would give the address of token 1.
    const SpotToken wide = SpotToken::from(token("WIDE", (1ull << 32) + 1, contract));
    EXPECT_EQ(wide.index, 1u);
    EXPECT_EQ(wide.system_address->to_hex(), "0x2000000000000000000000000000000100000001");
    EXPECT_EQ(wide.name, "WIDE");
    EXPECT_EQ(wide.token_id[15], 7);
    EXPECT_EQ(wide.size_decimals, 2);
    EXPECT_EQ(wide.wei_decimals, 8);
}

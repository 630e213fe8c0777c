// Fuzz target for the JSON reader, the record framework and the server message decoder (the input
// is one server frame).
//
// With clang (from the repository root):
//   clang++ -std=c++20 -O1 -g -DVELMORA_LIBFUZZER -fsanitize=fuzzer,address,undefined -I.
//       tests/fuzz/json_fuzz.cpp exchange/json/*.cpp exchange/decimal/*.cpp exchange/eth/address.cpp
//       exchange/hypercore/types/*.cpp ... -o json_fuzz
//   ./json_fuzz -max_total_time=600
// Without libFuzzer (the default build) the program runs the target once over each file named on
// its command line (tests/fuzz/frames holds frames that once failed it; ctest runs them), or, with `--mutate SECONDS [SEED]`, mutates built-in and given frames for that
// long and reports how many inputs it ran and how many of them decoded.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <chrono>
#include <cstdio>
#include <random>
#include <string_view>

#include "exchange/hypercore/types/incoming.hpp"
#include "exchange/json/reader.hpp"
#include "exchange/json/record.hpp"
#include "exchange/json/writer.hpp"

namespace json = quandrel::json;

namespace fuzz {

enum class Side { Bid, Ask };
constexpr auto kSide = json::enumeration<Side>({{"B", Side::Bid}, {"A", Side::Ask}});
QUANDREL_JSON_READERS(Side);
QUANDREL_JSON_READERS_FROM(Side, kSide)

struct Inner {
    std::string s;
    std::int32_t i = 0;
};
QUANDREL_JSON_READERS(Inner);
constexpr auto kInner = json::record<Inner>("struct Inner", json::field("s", &Inner::s), json::field("i", &Inner::i));
QUANDREL_JSON_READERS_FROM(Inner, kInner)

struct Rec {
    std::string coin;
    Side side = Side::Bid;
    std::uint64_t t = 0;
    double f = 0;
    bool b = false;
    std::array<std::string, 2> pair;
    std::optional<Inner> inner;
    std::vector<Inner> list;
    std::unordered_map<std::string, json::Value> map;
};
QUANDREL_JSON_READERS(Rec);
constexpr auto kRec = json::record<Rec>(
    "struct Rec", json::field("coin", &Rec::coin), json::field("side", &Rec::side), json::field("t", &Rec::t),
    json::field("f", &Rec::f, json::Default), json::field("b", &Rec::b, json::Default),
    json::field("pair", &Rec::pair, json::Default), json::field("inner", &Rec::inner),
    json::field("list", &Rec::list, json::Default), json::field("map", &Rec::map, json::Default));
QUANDREL_JSON_READERS_FROM(Rec, kRec)

namespace types = quandrel::hypercore::types;

[[noreturn]] void fail(const char* why, std::string_view input) {
    std::fprintf(stderr, "%s: %.*s\n", why, static_cast<int>(input.size()), input.data());
    std::abort();
}

// Whether `text` is one JSON value by the reader's rules for the values a decoder skips: syntax
// only, with no limit on nesting depth or number range (a frame may carry 1e999 or deep nesting
// under a key that no record reads, and the decoder accepts it by design).
bool well_formed(std::string_view text) {
    json::Reader reader(text);
    return reader.skip_value() && reader.peek_ws() == -1;
}

// One frame: decoded once; when it decodes, it must be well-formed, and when it also reads as a
// generic value, the same message with its members in reverse order (so the payload comes before
// the channel and is read from the buffered copy) decodes alike.
bool run_frame(std::string_view text) {
    auto msg = types::decode_incoming(text);
    if (!msg.ok()) return false;
    if (!well_formed(text)) fail("decoded but not well-formed", text);
    auto v = json::Value::parse(text);
    if (!v.ok()) {
        // Beyond the syntax, a generic value has the reader's limits (nesting depth, number range)
        // and checks the UTF-8 of every string, skipped ones included (frames are UTF-8 text: the
        // socket validates them). A frame outside those limits is no fault; any other refusal is.
        const std::string& why = v.error().message;
        if (why == "recursion limit exceeded" || why == "number out of range" || why == "invalid unicode code point") {
            return true;
        }
        fail(("decoded but not a value: " + why).c_str(), text);
    }
    if (v->is_object()) {
        json::Object reversed(v->as_object().rbegin(), v->as_object().rend());
        auto again = types::decode_incoming(json::Value(std::move(reversed)).to_json());
        if (!again.ok()) fail(("payload first fails: " + again.error().to_string()).c_str(), text);
        if (!(again.value() == msg.value())) fail("payload first differs", text);
    }
    return true;
}

void run(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    run_frame(text);
    auto v = json::Value::parse(text);
    if (v.ok()) {
        // Writing and reading again gives the same value.
        std::string out = v->to_json();
        auto again = json::Value::parse(out);
        if (!again.ok() || !(again.value() == v.value())) {
            // NaN never comes from the reader, and -0.0 == 0.0 compares equal; anything else is a bug.
            fail("value does not read back", text);
        }
        (void)json::from_value<Rec>(*v);
        (void)json::from_value<Rec>(*v, json::ValueOptions::parsed());
    }
    (void)json::from_text<Rec>(text);
    (void)json::from_text<std::vector<json::Value>>(text);
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::run(data, size);
    return 0;
}

#ifndef VELMORA_LIBFUZZER
namespace fuzz {

const char* const kSeeds[] = {
    R"({"channel":"subscriptionResponse","data":{"method":"subscribe","subscription":{"type":"trades","coin":"SOL"}}})",
    R"({"channel":"pong"})",
    R"({"channel":"bbo","data":{"coin":"BTC","time":1,"bbo":[{"px":"1","sz":"2","n":3},null]}})",
    R"({"channel":"l2Book","data":{"coin":"BTC","time":1,"snapshot":true,"levels":[[{"px":"1","sz":"2","n":3}],[["2","1",1]]]}})",
    R"({"channel":"candle","data":{"t":1,"T":2,"s":"BTC","i":"1m","o":"1","h":"2","l":"0.5","c":1.5,"v":"10","n":4}})",
    R"({"channel":"allMids","data":{"mids":{"BTC":"1","ETH":2.5,"BTC":"1e3"},"dex":null}})",
    R"({"channel":"trades","data":[{"coin":"BTC","side":"B","px":"66653.0","sz":"0.001","hash":"0xe2","time":1,"tid":7,"users":["0x0000000000000000000000000000000000000001","0x0000000000000000000000000000000000000002"]}]})",
    R"({"channel":"orderUpdates","data":[{"order":{"coin":"BTC","side":"B","limitPx":"95000.0","sz":"0.05","oid":5,"timestamp":1,"origSz":"0.1","cloid":"0xaabbccdd00112233aabbccdd00112233"},"status":"open","statusTimestamp":2}]})",
    R"({"channel":"userFills","data":{"user":"0x5e9ee1089755c3435139848e47e6635505d5a13a","fills":[{"coin":"SUI","px":"1.3189","sz":"142.7","side":"A","time":1,"startPosition":"4623.5","dir":"Close Long","closedPnl":"-0.25686","hash":"0x3d47","oid":1,"crossed":true,"fee":"0.0","tid":1,"feeToken":"USDC","liquidation":{"liquidatedUser":"0x1","markPx":"1","method":"market"}}]}})",
    R"({"channel":"userEvents","data":{"funding":{"time":1,"coin":"ETH","usdc":"-0.5","szi":2,"fundingRate":0.0001}}})",
    R"({"channel":"userEvents","data":{"liquidation":{"lid":9,"liquidator":"0x0000000000000000000000000000000000000001","liquidated_user":"0000000000000000000000000000000000000002","liquidated_ntl_pos":"100","liquidated_account_value":5.5}}})",
    R"({"channel":"userEvents","data":{"nonUserCancel":[{"coin":"BTC","oid":5}]}})",
    R"({"channel":"userTwapSliceFills","data":{"isSnapshot":true,"user":"0x0000000000000000000000000000000000000007","twapSliceFills":[]}})",
    R"({"channel":"userTwapHistory","data":{"user":"0x0000000000000000000000000000000000000007","history":[{"state":{"coin":"BTC","user":"0x0000000000000000000000000000000000000007","side":"A","sz":0.1,"executedSz":"0","executedNtl":"0","minutes":30,"reduceOnly":false,"randomize":true,"timestamp":1},"status":{"status":"activated","description":null},"time":5}]}})",
    R"({"channel":"activeAssetCtx","data":{"coin":"BTC","ctx":{"funding":"0.0001","openInterest":"5","premium":"0","prevDayPx":"1","dayNtlVlm":"2","markPx":"","impactPxs":["1","2"]}}})",
    R"({"channel":"activeAssetData","data":{"user":"0x0000000000000000000000000000000000000007","coin":"BTC","leverage":{"type":"cross","value":3},"maxTradeSzs":["1",2],"availableToTrade":null}})",
    R"({"channel":"webData2","data":{"serverTime":5,"dex":"d","meta":{"universe":[{"name":"BTC","szDecimals":5}]}}})",
    R"(["ping",null])",
};

const char* const kTokens[] = {"null", "{}", "[]", "\"channel\"", "\"data\"", "1e999", "-0", "\"\\u0000\"",
                               "18446744073709551616", "-9223372036854775809", "0.000001", "\"\\ud800\"", ",", ":",
                               "{\"B\":null}", "{\"B\":{}}", "\"\"", "true", "[[[[", "]]]]"};

std::string mutate(const std::string& in, const std::vector<std::string>& corpus, std::mt19937_64& rng) {
    std::string s = in;
    auto pick = [&](std::size_t n) { return n ? static_cast<std::size_t>(rng() % n) : 0; };
    int rounds = 1 + static_cast<int>(rng() % 4);
    for (int r = 0; r < rounds; ++r) {
        std::size_t pos = pick(s.size() + 1);
        switch (rng() % 7) {
            case 0:
                if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
                break;
            case 1: s.insert(pos, 1, "{}[]\",:0123456789-+.eE \\nu"[pick(25)]); break;
            case 2:
                if (!s.empty()) s.erase(pick(s.size()), 1 + pick(8));
                break;
            case 3: s.insert(pos, kTokens[pick(std::size(kTokens))]); break;
            case 4: {
                if (s.empty()) break;
                std::size_t a = pick(s.size()), n = 1 + pick(32);
                s.insert(pos, s.substr(a, n));
                break;
            }
            case 5: {
                const std::string& other = corpus[pick(corpus.size())];
                std::size_t a = pick(other.size());
                s = s.substr(0, pos) + other.substr(a, pick(other.size() - a + 1));
                break;
            }
            default: {
                if (s.empty()) break;
                std::size_t a = pick(s.size());
                std::size_t n = pick(16);
                s.replace(a, n, kTokens[pick(std::size(kTokens))]);
                break;
            }
        }
    }
    return s;
}

int mutate_for(double seconds, std::uint64_t seed, std::vector<std::string> corpus) {
    for (const char* s : kSeeds) corpus.emplace_back(s);
    std::mt19937_64 rng(seed);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::uint64_t runs = 0, decoded = 0;
    while (std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < 256; ++i) {
            std::string input = mutate(corpus[rng() % corpus.size()], corpus, rng);
            if (input.size() > 1 << 16) continue;
            ++runs;
            run(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
            if (run_frame(input)) {
                ++decoded;
                if (corpus.size() < 4096) corpus.push_back(std::move(input));
                else corpus[rng() % corpus.size()] = std::move(input);
            }
        }
    }
    std::printf("runs %llu, decoded %llu, corpus %zu\n", static_cast<unsigned long long>(runs),
                static_cast<unsigned long long>(decoded), corpus.size());
    return 0;
}

}  // namespace fuzz

int main(int argc, char** argv) {
    if (argc >= 3 && std::string_view(argv[1]) == "--mutate") {
        std::vector<std::string> corpus;
        return fuzz::mutate_for(std::atof(argv[2]), argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 1, corpus);
    }
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fuzz::run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    return 0;
}
#endif

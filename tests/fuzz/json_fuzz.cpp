// Fuzz target for the JSON reader and the record framework.
//
// With clang (from the repository root):
//   clang++ -std=c++20 -O1 -g -DVELMORA_LIBFUZZER -fsanitize=fuzzer,address,undefined -I.
//       tests/fuzz/json_fuzz.cpp exchange/json/*.cpp -o json_fuzz
//   ./json_fuzz -max_total_time=600
// Without libFuzzer (the default build) the program runs the target once over each file named on
// its command line.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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

void run(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto v = json::Value::parse(text);
    if (v.ok()) {
        // Writing and reading again gives the same value.
        std::string out = v->to_json();
        auto again = json::Value::parse(out);
        if (!again.ok() || !(again.value() == v.value())) {
            // NaN never comes from the reader, and -0.0 == 0.0 compares equal; anything else is a bug.
            std::abort();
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
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fuzz::run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    return 0;
}
#endif

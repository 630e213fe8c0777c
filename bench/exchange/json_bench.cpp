// Typed reading of exchange frames against simdjson's DOM parse of the same bytes.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "exchange/json/record.hpp"

namespace json = quandrel::json;

namespace bench {

// Stand-ins shaped like the feed's records (prices and sizes kept as text here).
struct Level {
    std::string px;
    std::string sz;
    std::uint32_t n = 0;
};
QUANDREL_JSON_READERS(Level);
constexpr auto kLevel = json::record<Level>("struct BookLevel", json::field("px", &Level::px),
                                            json::field("sz", &Level::sz), json::field("n", &Level::n));
QUANDREL_JSON_READERS_FROM(Level, kLevel)

struct Book {
    std::string coin;
    std::uint64_t time = 0;
    std::array<std::vector<Level>, 2> levels;
};
QUANDREL_JSON_READERS(Book);
constexpr auto kBook = json::record<Book>("struct L2Book", json::field("coin", &Book::coin),
                                          json::field("time", &Book::time), json::field("levels", &Book::levels));
QUANDREL_JSON_READERS_FROM(Book, kBook)

struct Trade {
    std::string coin, side, px, sz;
    std::uint64_t time = 0;
    std::string hash;
    std::uint64_t tid = 0;
    std::array<std::string, 2> users;
};
QUANDREL_JSON_READERS(Trade);
constexpr auto kTrade = json::record<Trade>(
    "struct Trade", json::field("coin", &Trade::coin), json::field("side", &Trade::side),
    json::field("px", &Trade::px), json::field("sz", &Trade::sz), json::field("time", &Trade::time),
    json::field("hash", &Trade::hash), json::field("tid", &Trade::tid),
    json::field("users", &Trade::users, json::Default));
QUANDREL_JSON_READERS_FROM(Trade, kTrade)

struct Message {
    std::size_t kind = 0;
    Book book;
    std::vector<Trade> trades;
};

constexpr std::string_view kChannels[] = {"l2Book", "trades"};
const json::TaggedSpec kIncoming{"adjacently tagged enum Incoming", "channel", "data", kChannels, 2};

bool read_message(std::string_view text, Message& m) {
    json::TextSource s(text);
    return json::read_adjacently_tagged(
               s, kIncoming,
               [&](std::size_t k, auto& src) {
                   m.kind = k;
                   return k == 0 ? json_read(src, m.book) : json_read(src, m.trades);
               },
               [&](std::size_t) { return s.defer(json::missing_field("data")); }) &&
           s.finish();
}

const std::string kSmallBook = R"json({"channel":"l2Book","data":{"coin":"DYDX","levels":[[{"n":1,"px":"2.111","sz":"134.4"},{"n":1,"px":"2.1105","sz":"141.1"},{"n":1,"px":"2.1104","sz":"125.8"}],[{"n":2,"px":"2.1124","sz":"352.3"},{"n":2,"px":"2.1125","sz":"364.9"},{"n":2,"px":"2.1128","sz":"3798.0"}]],"time":1689630203930}})json";
const std::string kTrades = R"json({"channel":"trades","data":[{"coin":"BTC","side":"B","px":"66653.0","sz":"0.001","hash":"0xe29fd267b4d2c6f0e41904231bbec90000daea4d4fd5e5c286687dba73d6a0db","time":1781528065899,"tid":745210434703679,"users":["0x0000000000000000000000000000000000000001","0x0000000000000000000000000000000000000002"]}]})json";

// A book of 20 levels a side, as the feed sends it.
std::string full_book() {
    std::string s = R"({"channel":"l2Book","data":{"coin":"BTC","time":1689630203930,"levels":[)";
    for (int side = 0; side < 2; ++side) {
        s += side ? ",[" : "[";
        for (int i = 0; i < 20; ++i) {
            if (i) s += ',';
            s += R"({"px":")" + std::to_string(66650 + (side ? i : -i)) + ".5\",\"sz\":\"" + std::to_string(i + 1) +
                 ".234\",\"n\":" + std::to_string(i % 7 + 1) + "}";
        }
        s += ']';
    }
    return s + "]}}";
}

void typed(benchmark::State& state, const std::string& frame) {
    Message m;
    for (auto _ : state) {
        bool ok = read_message(frame, m);
        if (!ok) state.SkipWithError("frame did not decode");
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

void simd(benchmark::State& state, const std::string& frame) {
    simdjson::dom::parser parser;
    simdjson::padded_string padded(frame);
    for (auto _ : state) {
        auto doc = parser.parse(padded);
        if (doc.error()) state.SkipWithError("simdjson failed");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

void generic(benchmark::State& state, const std::string& frame) {
    for (auto _ : state) {
        auto v = json::Value::parse(frame);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

const std::string kFullBook = full_book();

BENCHMARK_CAPTURE(typed, book20, kFullBook);
BENCHMARK_CAPTURE(simd, book20, kFullBook);
BENCHMARK_CAPTURE(generic, book20, kFullBook);
BENCHMARK_CAPTURE(typed, book_example, kSmallBook);
BENCHMARK_CAPTURE(simd, book_example, kSmallBook);
BENCHMARK_CAPTURE(typed, trades_example, kTrades);
BENCHMARK_CAPTURE(simd, trades_example, kTrades);
BENCHMARK_CAPTURE(generic, trades_example, kTrades);

}  // namespace bench

// Typed reading of exchange frames against simdjson's DOM parse of the same bytes.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "exchange/hypercore/types/incoming.hpp"
#include "exchange/json/record.hpp"

namespace json = quandrel::json;

namespace bench {

// Stand-ins shaped like the feed's records (prices and sizes kept as text here).
struct Level {
    std::string px;
    std::string sz;
    std::uint32_t n = 0;
};
// The readers are set up in two steps around the field table: this line comes before it, and the
// closing macro takes the finished `kLevel` as its argument. `Book` and `Trade` follow the same
// order.
QUANDREL_JSON_READERS(Level);
constexpr auto kLevel = json::record<Level>("struct BookLevel", json::field("px", &Level::px),
                                            json::field("sz", &Level::sz), json::field("n", &Level::n));
QUANDREL_JSON_READERS_FROM(Level, kLevel)

struct Book {
    std::string coin;
    std::uint64_t time = 0;
    // Index 0 holds the bids and index 1 the asks, in the order of the two arrays in the frame.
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
    // Index into `kChannels`: 0 for a book, 1 for trades. Only the member it selects belongs to
    // the last frame read; the other keeps whatever an earlier read left there.
    std::size_t kind = 0;
    Book book;
    std::vector<Trade> trades;
};

// The order is significant, because `read_message` compares the index with 0 to choose the book.
// Adding or moving a name means changing that choice as well.
constexpr std::string_view kChannels[] = {"l2Book", "trades"};
const json::TaggedLayout kIncoming{"adjacently tagged enum Incoming", "channel", "data", kChannels, 2};

// Reads the channel name, then decodes the payload into the member that belongs to it. A frame
// without `data` is turned into a missing-field error by the second callback, and `finish` runs
// only if the read succeeded.
bool read_message(std::string_view text, Message& m) {
    json::TextSource s(text);
    return json::read_adjacently_tagged(
               s, kIncoming,
               [&](std::size_t k, auto& src) {
                   // Set before the payload is read, so it may already have changed when the read
                   // fails.
                   m.kind = k;
                   return k == 0 ? json_read(src, m.book) : json_read(src, m.trades);
               },
               [&](std::size_t) { return s.defer(json::missing_field("data")); }) &&
           s.finish();
}

// Its levels list `n` before `px` and `sz`, and `time` comes last, unlike the generated book, so
// the reader cannot rely on one key order.
const std::string kSmallBook = R"json({"channel":"l2Book","data":{"coin":"DYDX","levels":[[{"n":1,"px":"2.111","sz":"134.4"},{"n":1,"px":"2.1105","sz":"141.1"},{"n":1,"px":"2.1104","sz":"125.8"}],[{"n":2,"px":"2.1124","sz":"352.3"},{"n":2,"px":"2.1125","sz":"364.9"},{"n":2,"px":"2.1128","sz":"3798.0"}]],"time":1689630203930}})json";
const std::string kTrades = R"json({"channel":"trades","data":[{"coin":"BTC","side":"B","px":"66653.0","sz":"0.001","hash":"0xe29fd267b4d2c6f0e41904231bbec90000daea4d4fd5e5c286687dba73d6a0db","time":1781528065899,"tid":745210434703679,"users":["0x0000000000000000000000000000000000000001","0x0000000000000000000000000000000000000002"]}]})json";

// A book of 20 levels a side, as the feed sends it.
std::string full_book() {
    std::string s = R"({"channel":"l2Book","data":{"coin":"BTC","time":1689630203930,"levels":[)";
    for (int side = 0; side < 2; ++side) {
        s += side ? ",[" : "[";
        for (int i = 0; i < 20; ++i) {
            if (i) s += ',';
            // Bids step down and asks step up from 66650.5. For i = 3 the bid is 66647.5 and the
            // ask 66653.5, both with size 4.234 and n = 4.
            s += R"({"px":")" + std::to_string(66650 + (side ? i : -i)) + ".5\",\"sz\":\"" + std::to_string(i + 1) +
                 ".234\",\"n\":" + std::to_string(i % 7 + 1) + "}";
        }
        s += ']';
    }
    return s + "]}}";
}

// The message lives outside the loop, so its strings and vectors can reuse their storage. The
// figure describes repeated decoding into a warm object, not a first decode.
void typed(benchmark::State& state, const std::string& frame) {
    Message m;
    for (auto _ : state) {
        bool ok = read_message(frame, m);
        // Marks the run as failed, so a frame that stops decoding does not show up as a fast
        // result.
        if (!ok) state.SkipWithError("frame did not decode");
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

// The baseline: it builds the complete simdjson DOM but extracts no fields, so it does less than
// the typed readers, which also fill structs.
void simd(benchmark::State& state, const std::string& frame) {
    // Kept across iterations so that its buffers are reused. Each parse invalidates the document
    // of the previous one, which is fine here because the document is dropped first.
    simdjson::dom::parser parser;
    // simdjson needs readable padding after the text, so the frame is copied into a padded buffer
    // once, outside the timing.
    simdjson::padded_string padded(frame);
    for (auto _ : state) {
        auto doc = parser.parse(padded);
        if (doc.error()) state.SkipWithError("simdjson failed");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

// Builds a tree of the library's own generic values, a middle point between the typed readers and
// simdjson's DOM.
void generic(benchmark::State& state, const std::string& frame) {
    for (auto _ : state) {
        auto v = json::Value::parse(frame);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

const std::string kFullBook = full_book();

// Each frame goes through several readers, and all of them report bytes per second of the same
// text, so the rates compare directly.
BENCHMARK_CAPTURE(typed, book20, kFullBook);
BENCHMARK_CAPTURE(simd, book20, kFullBook);
BENCHMARK_CAPTURE(generic, book20, kFullBook);
BENCHMARK_CAPTURE(typed, book_example, kSmallBook);
BENCHMARK_CAPTURE(simd, book_example, kSmallBook);
BENCHMARK_CAPTURE(typed, trades_example, kTrades);
BENCHMARK_CAPTURE(simd, trades_example, kTrades);
BENCHMARK_CAPTURE(generic, trades_example, kTrades);

// ----- whole server frames through the real decoder ------------------------------------------------

namespace types = quandrel::hypercore::types;

// Unlike `typed`, it gets a new result object on each iteration, so creating and destroying the
// decoded message is part of the time.
void decode(benchmark::State& state, const std::string& frame) {
    for (auto _ : state) {
        auto m = types::decode_incoming(frame);
        if (!m.ok()) state.SkipWithError(m.error().to_string().c_str());
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

// Returns the address with its JSON quotes, so callers insert it bare. The number has seven digits
// and is padded with 33 zeros to the 40 of an address: i = 7 ends in 1000007. Decimal digits are
// also valid hex, so no conversion is needed.
std::string user(int i) {
    std::string hex = std::to_string(1000000 + i);
    return "\"0x" + std::string(40 - hex.size(), '0') + hex + "\"";
}

// Varies the fields by index so that the records are not identical. For i = 3 the side is A, the
// price 66653.5, the size 0.004, and the time and trade id are 3 above their bases.
std::string trades_frame(int n) {
    std::string s = R"({"channel":"trades","data":[)";
    for (int i = 0; i < n; ++i) {
        if (i) s += ',';
        s += R"({"coin":"BTC","side":")" + std::string(i % 2 ? "A" : "B") + R"(","px":")" +
             std::to_string(66650 + i % 13) + ".5\",\"sz\":\"0.00" + std::to_string(i % 9 + 1) +
             R"(","hash":"0xe29fd267b4d2c6f0e41904231bbec90000daea4d4fd5e5c286687dba73d6a0db","time":)" +
             std::to_string(1781528065899LL + i) + R"(,"tid":)" + std::to_string(745210434703679LL + i) +
             R"(,"users":[)" + user(i) + "," + user(i + 1) + "]}";
    }
    return s + "]}";
}

std::string fills_frame(int n) {
    std::string s = R"({"channel":"userFills","data":{"isSnapshot":true,"user":)" + user(0) + R"(,"fills":[)";
    for (int i = 0; i < n; ++i) {
        if (i) s += ',';
        // Adding 10 keeps the suffix at two digits, so each price has the same length: i = 0 gives
        // 1.3110, i = 89 gives 1.3199, and i = 90 starts again at 1.3110.
        s += R"({"coin":"SUI","px":"1.31)" + std::to_string(i % 90 + 10) + R"(","sz":"142.7","side":"A","time":)" +
             std::to_string(1683245884863LL + i) +
             R"(,"startPosition":"4623.5","dir":"Close Long","closedPnl":"-0.25686","hash":"0x3d4770d0527317ef77c404017559cb0103000b34010cc95e97b437cbc3b6087a","oid":)" +
             std::to_string(189324432 + i) + R"(,"crossed":true,"fee":"0.012","tid":)" +
             std::to_string(118906512037719LL + i) +
             R"(,"cloid":"0xe8d5fd7ebbb4c3cff4d1803472a11463","feeToken":"USDC","twapId":null})";
    }
    return s + "]}}";
}

// The front end's aggregate: account state, open orders and the contexts of every market, kept as
// generic values.
std::string web_data2_frame(int markets) {
    std::string s = R"({"channel":"webData2","data":{"clearinghouseState":{"marginSummary":{"accountValue":"1234.56","totalNtlPos":"250.12","totalRawUsd":"1229.34","totalMarginUsed":"78.9"},"crossMarginSummary":{"accountValue":"1234.56","totalNtlPos":"250.12","totalRawUsd":"1229.34","totalMarginUsed":"78.9"},"crossMaintenanceMarginUsed":"12.34","withdrawable":"1155.66","assetPositions":[{"type":"oneWay","position":{"coin":"BTC","szi":"0.01","leverage":{"type":"cross","value":20},"entryPx":"66000.0","positionValue":"666.5","unrealizedPnl":"6.5","returnOnEquity":"0.19","liquidationPx":null,"marginUsed":"33.3","maxLeverage":40,"cumFunding":{"allTime":"-1.2","sinceOpen":"0.1","sinceChange":"0.1"}}}],"time":1700000000123},"leadingVaults":[],"totalVaultEquity":"0.0","openOrders":[)";
    for (int i = 0; i < 10; ++i) {
        if (i) s += ',';
        // The literal 6 joins the number that follows: 5000 + i makes the limit prices 65000.0 to
        // 65009.0.
        s += R"({"coin":"BTC","side":"B","limitPx":"6)" + std::to_string(5000 + i) +
             R"(.0","sz":"0.01","oid":)" + std::to_string(55030848197LL + i) +
             R"(,"timestamp":1769916000000,"origSz":"0.01","reduceOnly":false,"orderType":"Limit","tif":"Gtc","cloid":null})";
    }
    // Closes the order list and opens the market list; the arrays are left open between the
    // pieces, so the order of these appends is what keeps the JSON valid.
    s += R"(],"agentAddress":)" + user(7) + R"(,"agentValidUntil":1800000000000,"cumLedger":"1000.0","meta":{"universe":[)";
    for (int i = 0; i < markets; ++i) {
        if (i) s += ',';
        s += R"({"szDecimals":)" + std::to_string(i % 6) + R"(,"name":"COIN)" + std::to_string(i) +
             R"(","maxLeverage":)" + std::to_string(3 + i % 48) + R"(,"marginTableId":)" + std::to_string(i % 5) + "}";
    }
    s += R"(]},"assetCtxs":[)";
    // A second pass over the same count, so that the context at position i belongs to the market
    // at position i in `universe`.
    for (int i = 0; i < markets; ++i) {
        if (i) s += ',';
        // The fraction keeps four digits while 1000 + 7i stays below 10'000, that is up to i =
        // 1285. With 200 markets the last price is 299.2393.
        const std::string px = std::to_string(100 + i) + "." + std::to_string(1000 + i * 7);
        s += R"({"funding":"0.0000125","openInterest":")" + std::to_string(12345 + i * 31) +
             R"(.12","prevDayPx":")" + px + R"(","dayNtlVlm":"987654.321","premium":"-0.0001234","oraclePx":")" + px +
             R"(","markPx":")" + px + R"(","midPx":")" + px + R"(","impactPxs":[")" + px + R"(",")" + px +
             R"("],"dayBaseVlm":"4321.5"})";
    }
    s += R"(],"serverTime":1700000000456,"isVault":false,"user":)" + user(1) + "}}";
    return s;
}

// The same text as `kFullBook`, so decode/l2Book can be set against typed/book20 to see what the
// full decoder costs over the small readers above.
const std::string kFrameBook = full_book();
const std::string kFrameTrades = trades_frame(10);
const std::string kFrameFills = fills_frame(10);
// With 200 markets this is by far the largest frame, dominated by the market and context arrays.
const std::string kFrameWebData2 = web_data2_frame(200);

// Each frame is paired with the simdjson parse of the same bytes as its reference.
BENCHMARK_CAPTURE(decode, l2Book, kFrameBook);
BENCHMARK_CAPTURE(simd, l2Book, kFrameBook);
BENCHMARK_CAPTURE(decode, trades, kFrameTrades);
BENCHMARK_CAPTURE(simd, trades, kFrameTrades);
BENCHMARK_CAPTURE(decode, userFills, kFrameFills);
BENCHMARK_CAPTURE(simd, userFills, kFrameFills);
BENCHMARK_CAPTURE(decode, webData2, kFrameWebData2);
BENCHMARK_CAPTURE(simd, webData2, kFrameWebData2);

}  // namespace bench

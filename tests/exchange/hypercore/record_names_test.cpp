// The names by which the market, account and TWAP records call themselves in decoding errors: a
// value that is no record, and an array form that ends at its first required field. Both are read
// straight from the text and from a buffered copy, with the same text.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "exchange/hypercore/types/active_asset_data.hpp"
#include "exchange/hypercore/types/api/order_response.hpp"
#include "exchange/hypercore/types/asset_context.hpp"
#include "exchange/hypercore/types/bbo.hpp"
#include "exchange/hypercore/types/book_level.hpp"
#include "exchange/hypercore/types/candle.hpp"
#include "exchange/hypercore/types/l2_book.hpp"
#include "exchange/hypercore/types/twap_history.hpp"
#include "exchange/hypercore/types/twap_history_status.hpp"
#include "exchange/hypercore/types/twap_slice_fill.hpp"
#include "exchange/hypercore/types/twap_state.hpp"
#include "exchange/hypercore/types/user_leverage.hpp"
#include "exchange/hypercore/types/user_twap_history.hpp"
#include "exchange/hypercore/types/user_twap_slice_fills.hpp"
#include "tests/exchange/hypercore/read_roads.hpp"

namespace {

using namespace quandrel::hypercore::types;

// One record type under test. The two functions hide the type, so records of different types can
// stand in one array and go through one loop.
struct Named {
    const char* name;
    std::function<std::string(const std::string&)> from_text;
    std::function<std::string(const std::string&)> from_buffered;
    const char* short_array;  // an array that ends before a required field
    std::string too_short;    // its error
};

// The type is fixed here, inside the two lambdas; after this only the name and the texts tell the
// entries apart. The name is passed by hand because it is the very thing under test.
template <class T>
Named named(const char* name, const char* short_array, std::string too_short) {
    return {name, [](const std::string& t) { return roads::from_text<T>(t); },
            [](const std::string& t) { return roads::from_buffered<T>(t); }, short_array, std::move(too_short)};
}

TEST(RecordNames, InvalidTypeAndShortArrayTexts) {
    // The length in these errors is the position of the first required field left without a value.
    // That is the size of the array unless a default has filled a place: an empty array gives 0
    // for TwapHistory but 1 for UserTwapHistory. The count after "with" is the full number of
    // fields, so adding a field to a record changes its line here.
    const Named records[] = {
        named<BookLevel>("BookLevel", R"(["1","2"])", "invalid length 2, expected struct BookLevel with 3 elements"),
        named<Bbo>("Bbo", R"(["BTC",1])", "invalid length 2, expected struct Bbo with 3 elements"),
        named<L2Book>("L2Book", R"(["BTC"])", "invalid length 1, expected struct L2Book with 4 elements"),
        named<Candle>("Candle", R"([1,2,"BTC","1m","1","2","3","4","5"])",
                      "invalid length 9, expected struct Candle with 10 elements"),
        named<AssetContext>("AssetContext", R"(["1","2",null,null,null,"3","4"])",
                            "invalid length 7, expected struct AssetContext with 9 elements"),
        named<ActiveAssetData>("ActiveAssetData", "[]",
                               "invalid length 0, expected struct ActiveAssetData with 5 elements"),
        named<UserLeverage>("UserLeverage", R"(["cross"])",
                            "invalid length 1, expected struct UserLeverage with 2 elements"),
        named<TwapState>("TwapState", R"(["BTC","0x0000000000000000000000000000000000000007","B","1","0","0",5,false])",
                         "invalid length 8, expected struct TwapState with 10 elements"),
        named<TwapHistoryStatus>("TwapHistoryStatus", "[]",
                                 "invalid length 0, expected struct TwapHistoryStatus with 2 elements"),
        named<TwapHistory>("TwapHistory", "[]", "invalid length 0, expected struct TwapHistory with 3 elements"),
        named<TwapSliceFill>("TwapSliceFill", "[]", "invalid length 0, expected struct TwapSliceFill with 2 elements"),
        // The first field has a default, so an empty array misses the second.
        named<UserTwapHistory>("UserTwapHistory", "[]",
                               "invalid length 1, expected struct UserTwapHistory with 3 elements"),
        named<UserTwapSliceFills>("UserTwapSliceFills", "[false]",
                                  "invalid length 1, expected struct UserTwapSliceFills with 3 elements"),
    };
    for (const Named& r : records) {
        SCOPED_TRACE(r.name);
        // A boolean is neither an object nor an array, so the decoder has to refuse it by naming
        // what it wanted. For Bbo the text ends in "expected struct Bbo".
        const std::string not_a_record = "invalid type: boolean `true`, expected struct " + std::string(r.name);
        EXPECT_EQ(r.from_text("true"), not_a_record);
        EXPECT_EQ(r.from_buffered("true"), not_a_record);
        // The short array gets past the check for the kind of value and fails only when the fields
        // run out, which is a different message from the one above.
        EXPECT_EQ(r.from_text(r.short_array), r.too_short);
        EXPECT_EQ(r.from_buffered(r.short_array), r.too_short);
    }
}

// The answer records of "/exchange" name their record-like variants as variants of their enum.
TEST(RecordNames, ExchangeAnswerVariants) {
    // The first field serves two tables: in the first it is one entry of the status list, in the
    // second the type tag of the whole answer.
    struct Case {
        const char* answer;
        std::string error;
    };
    // Wraps the data in a successful answer, so the records are reached through the same outer
    // layers as in a full response. The type tag decides which variant the data is read as.
    const auto ok = [](const std::string& type, const std::string& data) {
        return R"({"status":"ok","response":{"type":")" + type + R"(","data":)" + data + "}}";
    };
    // Left open on purpose; the loop closes it after the entry. For {"filled":5} the data becomes
    // {"statuses":[{"filled":5}]}.
    const std::string order = R"({"statuses":[)";
    const Case cases[] = {
        {R"({"resting":true})", "invalid type: boolean `true`, expected struct variant OrderResponseStatus::Resting"},
        {R"({"resting":[]})", "invalid length 0, expected struct variant OrderResponseStatus::Resting with 2 elements"},
        {R"({"filled":5})", "invalid type: integer `5`, expected struct variant OrderResponseStatus::Filled"},
        {R"({"filled":["1","2"]})", "invalid length 2, expected struct variant OrderResponseStatus::Filled with 3 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        const std::string text = ok("order", order + c.answer + "]}");
        // The error arises several levels down, in a list inside the data of the response, and
        // must come out unchanged, with no outer record named in its place.
        EXPECT_EQ(roads::from_text<api::Response>(text), c.error);
        EXPECT_EQ(roads::from_buffered<api::Response>(text), c.error);
    }
    // Here the data itself is the wrong kind of value, so the error names the variant chosen by
    // the type tag and not an entry within it.
    const Case contents[] = {
        {"order", "invalid type: boolean `true`, expected struct variant OkResponse::Order"},
        {"cancel", "invalid type: boolean `true`, expected struct variant OkResponse::Cancel"},
    };
    for (const auto& c : contents) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(roads::from_text<api::Response>(ok(c.answer, "true")), c.error);
        EXPECT_EQ(roads::from_buffered<api::Response>(ok(c.answer, "true")), c.error);
        // The expected text reuses the variant's name from the first error, cut from "struct
        // variant" on. For "order" it becomes "invalid length 0, expected struct variant
        // OkResponse::Order with 1 element", with "element" in the singular for a count of one.
        EXPECT_EQ(roads::from_text<api::Response>(ok(c.answer, "[]")),
                  "invalid length 0, expected " + c.error.substr(c.error.find("struct variant")) + " with 1 element");
    }
}

}  // namespace

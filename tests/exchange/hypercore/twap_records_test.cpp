/*
 * Checks how the TWAP status, state, history and slice-fill records are read from JSON, both
 * straight from text and by way of a buffered form. Tables of texts go through check_cases, which
 * compares the outcome on each road, and the fields of good records are then inspected through
 * roads::read. The fixtures are nested: the user text is part of the state text, which is part of
 * the history text. They are strings built at namespace scope, so the user must stay defined above
 * the state that uses it.
 */
#include <gtest/gtest.h>

#include <string>

#include "exchange/hypercore/types/twap_history_status.hpp"
#include "exchange/hypercore/types/twap_status.hpp"
#include "exchange/hypercore/types/user_twap_history.hpp"
#include "exchange/hypercore/types/user_twap_slice_fills.hpp"
#include "tests/exchange/hypercore/read_roads.hpp"

namespace {

using namespace quandrel::hypercore::types;
using roads::dec;

// One row of a table. Outcomes are "ok" for a successful read or else the exact error message.
struct Case {
    std::string text;
    std::string on_text;
    std::string buffered;  // empty: as on_text
};

// T must be named by the caller, since it can't be deduced from the rows. An empty buffered field
// falls back to on_text, so a row spells out the second outcome only where the roads differ. The
// checks don't stop at a failure, so the remaining rows still run, and the trace names the text at
// fault.
template <class T>
void check_cases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(roads::from_text<T>(c.text), c.on_text);
        EXPECT_EQ(roads::from_buffered<T>(c.text), c.buffered.empty() ? c.on_text : c.buffered);
    }
}

// A status is a bare name or an object whose single key is the name and whose value is null. Names
// are matched with case, and an unfamiliar one isn't an error: "paused" and "Finished" both become
// Unknown.
TEST(TwapRecords, StatusNamesAndForms) {
    struct Named {
        std::string text;
        TwapStatus status;
    };
    const Named named[] = {
        {R"("activated")", TwapStatus::Activated}, {R"("terminated")", TwapStatus::Terminated},
        {R"("finished")", TwapStatus::Finished},   {R"("error")", TwapStatus::Error},
        {R"("unknown")", TwapStatus::Unknown},     {R"("paused")", TwapStatus::Unknown},
        {R"("Finished")", TwapStatus::Unknown},    {R"({"finished":null})", TwapStatus::Finished},
        {R"({"whatever":null})", TwapStatus::Unknown},
    };
    for (const Named& n : named) {
        SCOPED_TRACE(n.text);
        EXPECT_EQ(roads::read<TwapStatus>(n.text), n.status);
        EXPECT_EQ(roads::read_buffered<TwapStatus>(n.text), n.status);
    }
    // The first row is the one where a road accepts what the other refuses: an empty object passes
    // for the unit value when buffered but not from text. The object must have exactly one key, so
    // both two keys and none fail.
    check_cases<TwapStatus>({
        {R"({"finished":{}})", "invalid type: map, expected unit", "ok"},
        {R"({"finished":1})", "invalid type: integer `1`, expected unit", ""},
        {R"({"finished":null,"error":null})", "expected value", "invalid value: map, expected map with a single key"},
        {R"({})", "expected value", "invalid value: map, expected map with a single key"},
        {"1", "expected value", "invalid type: integer `1`, expected string or map"},
        {"null", "expected value", "invalid type: null, expected string or map"},
        {"[]", "expected value", "invalid type: sequence, expected string or map"},
    });
}

// The description may be absent, null or left off the end of the array form, while status is
// required in each form.
TEST(TwapRecords, HistoryStatus) {
    check_cases<TwapHistoryStatus>({
        {R"({"status":"finished"})", "ok", ""},
        {R"({"status":"finished","description":null})", "ok", ""},
        {R"(["finished"])", "ok", ""},
        {R"([])", "invalid length 0, expected struct TwapHistoryStatus with 2 elements", ""},
        {R"({"description":"x"})", "missing field `status`", ""},
    });
    EXPECT_FALSE(roads::read<TwapHistoryStatus>(R"(["error"])").description);
    EXPECT_EQ(roads::read<TwapHistoryStatus>(R"({"status":"error","description":"d"})").description, "d");
}

const std::string kUser = R"("0x0000000000000000000000000000000000000007")";
// The side is free text in this record, which "sell-ish" proves, unlike the strict B or A of a
// trade. The user is spliced in without added quotes because its constant already contains them.
const std::string kState =
    R"({"coin":"BTC","user":)" + kUser +
    R"(,"side":"sell-ish","sz":0.1,"executedSz":"0.05","executedNtl":"3000","minutes":30,"reduceOnly":false,)"
    R"("randomize":true,"timestamp":1700000000000})";

TEST(TwapRecords, StateAndHistory) {
    TwapState s = roads::read<TwapState>(kState);
    EXPECT_EQ(s.side, "sell-ish");
    EXPECT_EQ(s.sz.to_string(), "0.1");
    EXPECT_EQ(s.minutes, 30u);
    EXPECT_TRUE(s.randomize);
    // Works on a copy, because the shared text is const. The 12 is the length of "minutes":30 with
    // its quotes, so both must change together if the fixture does; the 17 used below for
    // ,"randomize":true is counted the same way.
    auto with_minutes = [&](const std::string& m) {
        std::string t = kState;
        return t.replace(t.find(R"("minutes":30)"), 12, R"("minutes":)" + m);
    };
    check_cases<TwapState>({
        {with_minutes(R"("30")"), "invalid type: string \"30\", expected u64", ""},
        {with_minutes("1.5"), "invalid type: floating point `1.5`, expected u64", ""},
        {with_minutes("-3"), "invalid value: integer `-3`, expected u64", ""},
        {std::string(kState).replace(kState.find(R"(,"randomize":true)"), 17, ""), "missing field `randomize`", ""},
    });

    const std::string history = R"({"user":)" + kUser + R"(,"history":[{"state":)" + kState +
                                R"(,"status":{"status":"activated","description":null},"time":5}]})";
    UserTwapHistory h = roads::read<UserTwapHistory>(history);
    // The text has no isSnapshot key, so false is the default here.
    EXPECT_FALSE(h.is_snapshot);
    ASSERT_EQ(h.history.size(), 1u);
    EXPECT_EQ(h.history[0].status.status, TwapStatus::Activated);
    EXPECT_EQ(h, roads::read_buffered<UserTwapHistory>(history));
}

TEST(TwapRecords, ChannelPayloadsDefaultsAndErrors) {
    // A default covers an absent key but not an explicit null, which is refused for isSnapshot and
    // history alike. An empty array reports length 1, not 0, because isSnapshot at position 0
    // takes its default and user at position 1 is the first that can't.
    check_cases<UserTwapHistory>({
        {R"({"user":)" + kUser + "}", "ok", ""},
        {R"({"user":)" + kUser + R"(,"isSnapshot":null})", "invalid type: null, expected a boolean", ""},
        {R"({"user":)" + kUser + R"(,"history":null})", "invalid type: null, expected a sequence", ""},
        {"[]", "invalid length 1, expected struct UserTwapHistory with 3 elements", ""},
        {"[true," + kUser + "]", "ok", ""},
        {R"({"isSnapshot":true})", "missing field `user`", ""},
    });
    check_cases<UserTwapSliceFills>({
        {R"({"user":)" + kUser + "}", "ok", ""},
        {R"({"user":)" + kUser + R"(,"twapSliceFills":null})", "invalid type: null, expected a sequence", ""},
        {"[]", "invalid length 1, expected struct UserTwapSliceFills with 3 elements", ""},
        {R"({"isSnapshot":false})", "missing field `user`", ""},
        // An error inside the fill fails the slice fill and the whole payload.
        {R"({"user":)" + kUser + R"(,"twapSliceFills":[{"fill":{"coin":"BTC"},"twapId":3}]})",
         "missing field `px`", ""},
    });
    UserTwapSliceFills f = roads::read<UserTwapSliceFills>(R"({"isSnapshot":true,"user":)" + kUser + "}");
    EXPECT_TRUE(f.is_snapshot);
    EXPECT_TRUE(f.twap_slice_fills.empty());
}

}  // namespace

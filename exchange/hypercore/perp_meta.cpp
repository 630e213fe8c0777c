/*
 * Reads the perpetuals metadata from JSON by tables that tie each key to a struct member. A market
 * entry takes a detour: kRawItem fills a RawItem, then read_item checks it and copies it into the
 * public PerpUniverseItem. The detour exists because three different keys feed the single
 * aligned_quote_token field.
 */
#include "exchange/hypercore/perp_meta.hpp"

#include "exchange/decimal/decimal_json.hpp"

namespace quandrel::hypercore {

namespace {

constexpr auto kMarginMode = json::enumeration<MarginMode>(
    {{"strictIsolated", MarginMode::StrictIsolated}, {"noCross", MarginMode::NoCross}});

// Field reader that maps two exact, case-sensitive words to a bool; another word, such as
// "Enabled", fails the read with the offending text in the message.
struct GrowthMode {
    template <json::Source Src>
    bool operator()(Src& s, bool& out) const {
        std::string_view text;
        if (!s.read_string(text, "a string")) return false;
        if (text == "enabled") out = true;
        else if (text == "disabled") out = false;
        else return s.fail(json::custom("invalid growth_mode value: " + std::string(text)));
        return true;
    }
};

// A boolean that remembers whether its key was present (null is not a boolean).
struct PresentBool {
    // A plain bool would make an explicit false look the same as an absent key, and read_item has
    // to count the keys that were present.
    template <json::Source Src>
    bool operator()(Src& s, std::optional<bool>& out) const {
        bool b = false;
        if (!s.read_bool(b)) return false;
        out = b;
        return true;
    }
};

// Staging form of a market entry, with a separate slot for each spelling of the aligned key so
// that none overwrites another.
struct RawItem {
    std::string name;
    std::uint64_t max_leverage = 0;
    bool only_isolated = false;
    std::optional<MarginMode> margin_mode;
    std::int64_t sz_decimals = 0;
    bool growth_mode = false;
    std::optional<bool> aligned;
    std::optional<bool> is_aligned;
    std::optional<bool> is_quote_aligned;
};

constexpr auto kRawItem = json::record<RawItem>(
    "struct PerpUniverseItem", json::field("name", &RawItem::name),
    json::field("maxLeverage", &RawItem::max_leverage),
    json::field("onlyIsolated", &RawItem::only_isolated, json::Default),
    json::field("marginMode", &RawItem::margin_mode, json::Default),
    json::field("szDecimals", &RawItem::sz_decimals),
    json::field("growthMode", &RawItem::growth_mode, GrowthMode{}, json::Default),
    json::field("alignedQuoteToken", &RawItem::aligned, PresentBool{}, json::Default),
    json::field("isAlignedQuoteToken", &RawItem::is_aligned, PresentBool{}, json::Default),
    json::field("isQuoteTokenAligned", &RawItem::is_quote_aligned, PresentBool{}, json::Default));

// Shared by both JSON sources. Members of `out` are assigned only after the record and the
// duplicate check have passed, so a failed read leaves it untouched.
template <json::Source Src>
bool read_item(Src& s, PerpUniverseItem& out) {
    RawItem raw;
    if (!kRawItem.read(s, raw)) return false;
    // Each has_value() adds 0 or 1. An entry with "alignedQuoteToken": false and
    // "isAlignedQuoteToken": true counts 2 and fails, whatever the values are; the error names the
    // main spelling in each case.
    int aligned_keys = raw.aligned.has_value() + raw.is_aligned.has_value() + raw.is_quote_aligned.has_value();
    if (aligned_keys > 1) return s.fail(json::duplicate_field("alignedQuoteToken"));
    out.name = std::move(raw.name);
    out.max_leverage = raw.max_leverage;
    out.only_isolated = raw.only_isolated;
    out.margin_mode = raw.margin_mode;
    out.sz_decimals = raw.sz_decimals;
    out.growth_mode = raw.growth_mode;
    // At most one slot is filled by now, so the nesting order does not affect the result.
    out.aligned_quote_token = raw.aligned.value_or(raw.is_aligned.value_or(raw.is_quote_aligned.value_or(false)));
    return true;
}

// The collateral position is not range-checked while reading; build_perp_markets does that, where
// the spot tokens are at hand.
constexpr auto kPerpTokens = json::record<PerpTokens>(
    "struct PerpTokens", json::field("universe", &PerpTokens::universe),
    json::field("collateralToken", &PerpTokens::collateral_token));

constexpr auto kPerpDex = json::record<PerpDex>(
    "struct PerpDex", json::field("name", &PerpDex::name),
    json::field("deployerFeeScale", &PerpDex::deployer_fee_scale, decimal_string_only, json::Default));

}  // namespace

QUANDREL_JSON_READERS_FROM(MarginMode, kMarginMode)
bool json_read(json::TextSource& s, PerpUniverseItem& out) { return read_item(s, out); }
// Written out by hand for each source, because this type needs the merge in read_item and cannot
// be read straight from a table.
bool json_read(json::ValueSource& s, PerpUniverseItem& out) { return read_item(s, out); }
QUANDREL_JSON_READERS_FROM(PerpTokens, kPerpTokens)
QUANDREL_JSON_READERS_FROM(PerpDex, kPerpDex)

}  // namespace quandrel::hypercore

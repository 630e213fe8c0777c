/*
 * Names, prints, hashes, writes and reads a subscription. The two name arrays, the reader tables
 * and the alternatives of Subscription::Kind share one order, so a variant index picks the
 * matching entry in each. Output goes through each_field, which hands the fields of the held kind
 * to a callback that branches on the field's type; display text, debug text, hash and JSON are
 * four such callbacks. Input goes the other way: the tag resolves to an index, the table at that
 * index fills a new alternative, and the result reaches the caller only after success.
 */
#include "exchange/hypercore/types/subscription.hpp"

#include <array>
#include <functional>
#include <tuple>
#include <utility>

#include "exchange/eth/address_json.hpp"

namespace quandrel::hypercore::types {

namespace {

using S = Subscription;

// Indexed by kind.index() when writing and by the tag's position when reading, so an entry moved
// without its variant alternative would turn one kind into another. For example, "candle" is entry
// 3 and Candle is alternative 3.
constexpr std::array<std::string_view, S::kKindCount> kTypeNames{
    "bbo",       "trades",          "l2Book",          "candle",         "allMids",
    "orderUpdates", "userFills",    "userEvents",      "userTwapSliceFills", "userTwapHistory",
    "activeAssetCtx", "activeAssetData", "webData2"};
// Must keep the order of kTypeNames, but serves only variant_name() and through it the debug form;
// the JSON functions do not use it.
constexpr std::array<std::string_view, S::kKindCount> kVariantNames{
    "Bbo",       "Trades",          "L2Book",          "Candle",         "AllMids",
    "OrderUpdates", "UserFills",    "UserEvents",      "UserTwapSliceFills", "UserTwapHistory",
    "ActiveAssetCtx", "ActiveAssetData", "WebData2"};

// Each kind's fields in declaration order: f(key, member).
template <class F>
void each_field(const S::Bbo& k, F&& f) { f("coin", k.coin); }
template <class F>
void each_field(const S::Trades& k, F&& f) { f("coin", k.coin); }
template <class F>
void each_field(const S::L2Book& k, F&& f) { f("coin", k.coin); }
// The order of the calls is the order of output: swapping these two would print candle(1m@HYPE)
// and also change the JSON and the hash.
template <class F>
void each_field(const S::Candle& k, F&& f) { f("coin", k.coin); f("interval", k.interval); }
// An absent dex is still passed on, and each callback decides what none means: the texts print
// None, the hash mixes in the absence, JSON skips the key.
template <class F>
void each_field(const S::AllMids& k, F&& f) { f("dex", k.dex); }
template <class F>
void each_field(const S::OrderUpdates& k, F&& f) { f("user", k.user); }
template <class F>
void each_field(const S::UserFills& k, F&& f) { f("user", k.user); }
template <class F>
void each_field(const S::UserEvents& k, F&& f) { f("user", k.user); }
template <class F>
void each_field(const S::UserTwapSliceFills& k, F&& f) { f("user", k.user); }
template <class F>
void each_field(const S::UserTwapHistory& k, F&& f) { f("user", k.user); }
template <class F>
void each_field(const S::ActiveAssetCtx& k, F&& f) { f("coin", k.coin); }
template <class F>
void each_field(const S::ActiveAssetData& k, F&& f) { f("user", k.user); f("coin", k.coin); }
// A new alternative needs an overload of its own, because the visitors below call each_field for
// every kind and would not compile without it.
template <class F>
void each_field(const S::WebData2& k, F&& f) { f("user", k.user); f("dex", k.dex); }

// Shared by the display and debug forms. The Some(...) wrapper keeps an empty dex apart from an
// absent one.
void append_dex(std::string& out, const std::optional<std::string>& dex) {
    if (!dex) {
        out += "None";
        return;
    }
    out += "Some(";
    json::append_debug_quoted(out, *dex);
    out += ')';
}

// The readers of the kinds' fields, one table per kind in variant order.
constexpr auto kKindTables = std::make_tuple(
    json::record<S::Bbo>("struct variant Subscription::Bbo", json::field("coin", &S::Bbo::coin)),
    json::record<S::Trades>("struct variant Subscription::Trades", json::field("coin", &S::Trades::coin)),
    json::record<S::L2Book>("struct variant Subscription::L2Book", json::field("coin", &S::L2Book::coin)),
    json::record<S::Candle>("struct variant Subscription::Candle", json::field("coin", &S::Candle::coin),
                            json::field("interval", &S::Candle::interval)),
    json::record<S::AllMids>("struct variant Subscription::AllMids", json::field("dex", &S::AllMids::dex)),
    json::record<S::OrderUpdates>("struct variant Subscription::OrderUpdates",
                                  json::field("user", &S::OrderUpdates::user)),
    json::record<S::UserFills>("struct variant Subscription::UserFills", json::field("user", &S::UserFills::user)),
    json::record<S::UserEvents>("struct variant Subscription::UserEvents", json::field("user", &S::UserEvents::user)),
    json::record<S::UserTwapSliceFills>("struct variant Subscription::UserTwapSliceFills",
                                        json::field("user", &S::UserTwapSliceFills::user)),
    json::record<S::UserTwapHistory>("struct variant Subscription::UserTwapHistory",
                                     json::field("user", &S::UserTwapHistory::user)),
    json::record<S::ActiveAssetCtx>("struct variant Subscription::ActiveAssetCtx",
                                    json::field("coin", &S::ActiveAssetCtx::coin)),
    json::record<S::ActiveAssetData>("struct variant Subscription::ActiveAssetData",
                                     json::field("user", &S::ActiveAssetData::user),
                                     json::field("coin", &S::ActiveAssetData::coin)),
    json::record<S::WebData2>("struct variant Subscription::WebData2", json::field("user", &S::WebData2::user),
                              json::field("dex", &S::WebData2::dex)));

// The position of the matching name in kTypeNames is what read_kind receives as idx.
constexpr json::TaggedLayout kSubscriptionTag{"internally tagged enum Subscription", "type", "", kTypeNames.data(),
                                            kTypeNames.size()};

// Reads into a local alternative with the table of the same index and assigns the variant only on
// success, so a failed read leaves out as it was.
template <std::size_t I>
bool read_kind_at(json::ValueSource& s, S& out) {
    std::variant_alternative_t<I, S::Kind> k{};
    if (!std::get<I>(kKindTables).read(s, k)) return false;
    out.kind = std::move(k);
    return true;
}

template <std::size_t... I>
bool read_kind(std::size_t idx, json::ValueSource& s, S& out, std::index_sequence<I...>) {
    bool ok = false;
    ((idx == I ? (ok = read_kind_at<I>(s, out), 0) : 0), ...);
    return ok;
}

// One body for both kinds of source. Whichever is given, the fields of the kind arrive through a
// json::ValueSource, so read_kind needs no template parameter for the source.
template <json::Source Src>
bool read_subscription(Src& s, S& out) {
    // Filled aside, so that a failure in the tag or in a field leaves the caller's object
    // untouched.
    S tmp;
    if (!json::read_internally_tagged(s, kSubscriptionTag, [&](std::size_t idx, json::ValueSource& inner) {
            return read_kind(idx, inner, tmp, std::make_index_sequence<S::kKindCount>{});
        }))
        return false;
    out = std::move(tmp);
    return true;
}

// The result depends on the current h as well as on v, so the order of the calls matters. Unsigned
// arithmetic wraps, so large values are well defined.
void hash_combine(std::size_t& h, std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }

}  // namespace

// The view refers to a string literal, so it stays valid after the Subscription is gone.
std::string_view Subscription::type_name() const { return kTypeNames[kind.index()]; }
std::string_view Subscription::variant_name() const { return kVariantNames[kind.index()]; }

std::string Subscription::to_string() const {
    std::string out(type_name());
    out += '(';
    // Chosen once for the whole kind. The comma shows only for the other kinds with two fields,
    // ActiveAssetData and WebData2.
    const char* sep = std::holds_alternative<Candle>(kind) ? "@" : ",";
    bool first = true;
    std::visit(
        [&](const auto& k) {
            each_field(k, [&](std::string_view, const auto& v) {
                if (!first) out += sep;
                first = false;
                using V = std::decay_t<decltype(v)>;
                // Fields have just three types: text goes in unquoted, an address in its checksum
                // form, and what is left for the last branch is the optional dex.
                if constexpr (std::is_same_v<V, std::string>) out += v;
                else if constexpr (std::is_same_v<V, eth::Address>) out += v.to_checksum();
                else append_dex(out, v);
            });
        },
        kind);
    out += ')';
    return out;
}

// The same walk as to_string, but each field carries its key, text is quoted and addresses are
// plain hexadecimal without the checksum casing.
std::string Subscription::debug_string() const {
    std::string out(variant_name());
    out += " { ";
    bool first = true;
    std::visit(
        [&](const auto& k) {
            each_field(k, [&](std::string_view key, const auto& v) {
                if (!first) out += ", ";
                first = false;
                out += key;
                out += ": ";
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::string>) json::append_debug_quoted(out, v);
                else if constexpr (std::is_same_v<V, eth::Address>) out += v.to_hex();
                else append_dex(out, v);
            });
        },
        kind);
    out += " }";
    return out;
}

// Starts from the kind's index, so Bbo and Trades on the same coin do not feed the same values
// into the hash. It must depend on nothing that operator== ignores, or equal subscriptions could
// land in different buckets of a hash table.
std::size_t Subscription::hash() const {
    std::size_t h = std::hash<std::size_t>{}(kind.index());
    std::visit(
        [&](const auto& k) {
            each_field(k, [&](std::string_view, const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::optional<std::string>>) {
                    // Presence goes in before the text: an absent dex adds a single 0, while an
                    // empty one adds 1 and then the hash of the empty string.
                    hash_combine(h, v.has_value());
                    if (v) hash_combine(h, std::hash<std::string>{}(*v));
                } else {
                    hash_combine(h, std::hash<V>{}(v));
                }
            });
        },
        kind);
    return h;
}

void json_write(json::Writer& w, const Subscription& s) {
    w.begin_object();
    // Written by hand, since each_field passes only the kind's own fields. An AllMids without a
    // dex therefore comes out as {"type":"allMids"}.
    w.key("type");
    w.string(s.type_name());
    std::visit(
        [&](const auto& k) {
            each_field(k, [&](std::string_view key, const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::string>) {
                    w.key(key);
                    w.string(v);
                } else if constexpr (std::is_same_v<V, eth::Address>) {
                    w.key(key);
                    eth::json_write(w, v);
                } else if (v) {  // an absent dex is left out
                    w.key(key);
                    w.string(*v);
                }
            });
        },
        s.kind);
    w.end_object();
}

bool json_read(json::TextSource& src, Subscription& out) { return read_subscription(src, out); }
bool json_read(json::ValueSource& src, Subscription& out) { return read_subscription(src, out); }

}  // namespace quandrel::hypercore::types

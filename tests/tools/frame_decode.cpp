// Decodes exchange WebSocket server frames by hand: one frame per line on standard input; for each,
// the decoded message in a debug form, or "error: " and the exact error text with its position.
//
//   echo '{"channel":"pong"}' | ./frame_decode
//   Pong
//
// Empty lines are skipped. The exit code is 0 when every frame decoded, 1 otherwise.
#include <algorithm>
#include <array>
#include <cstdint>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "exchange/hypercore/types/incoming.hpp"
#include "exchange/hypercore/types/order_status.hpp"
#include "exchange/hypercore/types/twap_status.hpp"

namespace {

using namespace quandrel::hypercore::types;
namespace json = quandrel::json;
using quandrel::Decimal;
using quandrel::eth::Address;

// Builds the debug text of one message through overload resolution: a put() writes its type to
// out_, and the container and struct versions call put() again for their parts, down to plain
// values. Bodies inside a class see overloads declared further down, so the order of the
// declarations is free. A field type with no matching put() stops the build.
class Debug {
public:
    // str() copies the text and leaves the stream filled, so one Debug serves one message; main
    // makes a new one for each line.
    std::string take() { return out_.str(); }

    void put(const std::string& s) { quoted(s); }
    // A string literal passed to put() would land here and print as true, because pointer to bool
    // beats the conversion to std::string. Fixed words such as struct names are therefore written
    // straight to out_.
    void put(bool b) { out_ << (b ? "true" : "false"); }
    // An integer of another type, such as int, is ambiguous between this overload and the bool
    // one, so it needs a cast or an overload of its own.
    void put(std::uint64_t n) { out_ << n; }
    void put(const Decimal& d) { out_ << d.to_string(); }
    void put(const Address& a) { out_ << a.to_hex(); }
    void put(Side s) { out_ << wire_name(s); }
    void put(OrderStatus s) { out_ << wire_name(s); }
    void put(TwapStatus s) { out_ << wire_name(s); }
    void put(const Cloid& c) { out_ << c.to_string(); }
    void put(const json::Value& v) { out_ << v.to_json(); }
    // Picks the text at compile time for each alternative of the variant; the two subscription
    // requests carry a payload, the other two are bare words.
    void put(const Outgoing& o) {
        std::visit(
            [&](const auto& k) {
                using K = std::decay_t<decltype(k)>;
                if constexpr (std::is_same_v<K, Outgoing::Subscribe>) {
                    out_ << "Subscribe { subscription: " << k.subscription.debug_string() << " }";
                } else if constexpr (std::is_same_v<K, Outgoing::Unsubscribe>) {
                    out_ << "Unsubscribe { subscription: " << k.subscription.debug_string() << " }";
                } else if constexpr (std::is_same_v<K, Outgoing::Ping>) {
                    out_ << "Ping";
                } else {
                    // Reached by elimination: an alternative added to Outgoing without its own
                    // branch would print as Pong.
                    out_ << "Pong";
                }
            },
            o.kind);
    }
    // An absent value prints None and a present one is wrapped, so an optional empty string,
    // Some(""), stays distinct from no string at all.
    template <class T>
    void put(const std::optional<T>& o) {
        if (!o) {
            out_ << "None";
            return;
        }
        out_ << "Some(";
        put(*o);
        out_ << ')';
    }
    template <class T>
    void put(const std::vector<T>& v) { list(v.begin(), v.end()); }
    template <class T, std::size_t N>
    void put(const std::array<T, N>& a) { list(a.begin(), a.end()); }
    // Round brackets set a pair apart from a list: (1, 2) here, [1, 2] for a vector or an array.
    template <class A, class B>
    void put(const std::pair<A, B>& p) {
        out_ << '(';
        put(p.first);
        out_ << ", ";
        put(p.second);
        out_ << ')';
    }
    // The hash map's iteration order is unspecified, so the entries are copied and sorted by key
    // to make the output repeatable and fit for a text comparison.
    void put(const std::unordered_map<std::string, Decimal>& m) {
        std::vector<std::pair<std::string, Decimal>> sorted(m.begin(), m.end());
        // Keys in the map are unique, so comparing them alone settles the order. It goes by
        // character value: "BTC", "ETH", then "kPEPE", as capitals come before small letters.
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        out_ << '{';
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            out_ << (i ? ", " : "");
            quoted(sorted[i].first);
            out_ << ": ";
            put(sorted[i].second);
        }
        out_ << '}';
    }

    // After the struct's name the arguments alternate key and value, and the output keeps their
    // order. The keys are plain literals, so renaming a member does not change the printed key.
    void put(const BookLevel& l) { fields("BookLevel", "px", l.px, "sz", l.sz, "n", l.n); }
    void put(const Bbo& b) {
        // The best bid and ask are a pair (a tuple of size 2 on the wire), not a list.
        fields("Bbo", "coin", b.coin, "time", b.time, "bbo", std::pair(b.bid(), b.ask()));
    }
    void put(const L2Book& b) {
        fields("L2Book", "coin", b.coin, "time", b.time, "snapshot", b.snapshot, "levels", b.levels);
    }
    // The keys t and T name two different members, so their case matters.
    void put(const Candle& c) {
        fields("Candle", "t", c.t, "T", c.T, "s", c.s, "i", c.i, "o", c.o, "h", c.h, "l", c.l, "c", c.c, "v", c.v,
               "n", c.n);
    }
    void put(const AssetContext& c) {
        fields("AssetContext", "funding", c.funding, "open_interest", c.open_interest, "mark_px", c.mark_px,
               "oracle_px", c.oracle_px, "mid_px", c.mid_px, "premium", c.premium, "prev_day_px", c.prev_day_px,
               "day_ntl_vlm", c.day_ntl_vlm, "impact_pxs", c.impact_pxs);
    }
    void put(const Liquidation& l) {
        fields("Liquidation", "liquidated_user", l.liquidated_user, "mark_px", l.mark_px, "method", l.method);
    }
    void put(const Trade& t) {
        fields("Trade", "coin", t.coin, "side", t.side, "px", t.px, "sz", t.sz, "time", t.time, "hash", t.hash, "tid",
               t.tid, "users", t.users, "liquidation", t.liquidation);
    }
    void put(const Fill& f) {
        fields("Fill", "coin", f.coin, "px", f.px, "sz", f.sz, "side", f.side, "time", f.time, "start_position",
               f.start_position, "dir", f.dir, "closed_pnl", f.closed_pnl, "hash", f.hash, "oid", f.oid, "crossed",
               f.crossed, "fee", f.fee, "tid", f.tid, "cloid", f.cloid, "fee_token", f.fee_token, "liquidation",
               f.liquidation);
    }
    void put(const WsBasicOrder& o) {
        fields("WsBasicOrder", "timestamp", o.timestamp, "coin", o.coin, "side", o.side, "limit_px", o.limit_px, "sz",
               o.sz, "oid", o.oid, "orig_sz", o.orig_sz, "cloid", o.cloid);
    }
    // Matches only the default template argument; an OrderUpdate over a different order type needs
    // another overload.
    void put(const OrderUpdate<>& u) {
        fields("OrderUpdate", "status", u.status, "status_timestamp", u.status_timestamp, "order", u.order);
    }
    void put(const UserFunding& f) {
        fields("UserFunding", "time", f.time, "coin", f.coin, "usdc", f.usdc, "szi", f.szi, "funding_rate",
               f.funding_rate);
    }
    void put(const UserLiquidation& l) {
        fields("UserLiquidation", "lid", l.lid, "liquidator", l.liquidator, "liquidated_user", l.liquidated_user,
               "liquidated_ntl_pos", l.liquidated_ntl_pos, "liquidated_account_value", l.liquidated_account_value);
    }
    void put(const NonUserCancel& c) { fields("NonUserCancel", "coin", c.coin, "oid", c.oid); }
    // A user event holds one alternative, printed as its name around its content. The last branch
    // takes whatever the four tests above it did not match and needs a member called value.
    void put(const UserEvent& e) {
        std::visit(
            [&](const auto& k) {
                using K = std::decay_t<decltype(k)>;
                if constexpr (std::is_same_v<K, UserEvent::Fills>) tuple("Fills", k.fills);
                else if constexpr (std::is_same_v<K, UserEvent::Funding>) tuple("Funding", k.funding);
                else if constexpr (std::is_same_v<K, UserEvent::Liquidation>) tuple("Liquidation", k.liquidation);
                else if constexpr (std::is_same_v<K, UserEvent::NonUserCancel>) tuple("NonUserCancel", k.non_user_cancel);
                else tuple("Other", k.value);
            },
            e.kind);
    }
    void put(const UserLeverage& l) { fields("UserLeverage", "type", l.type, "value", l.value); }
    void put(const ActiveAssetData& d) {
        fields("ActiveAssetData", "user", d.user, "coin", d.coin, "leverage", d.leverage, "max_trade_szs",
               d.max_trade_szs, "available_to_trade", d.available_to_trade);
    }
    void put(const TwapState& s) {
        fields("TwapState", "coin", s.coin, "user", s.user, "side", s.side, "sz", s.sz, "executed_sz", s.executed_sz,
               "executed_ntl", s.executed_ntl, "minutes", s.minutes, "reduce_only", s.reduce_only, "randomize",
               s.randomize, "timestamp", s.timestamp);
    }
    void put(const TwapHistoryStatus& s) {
        fields("TwapHistoryStatus", "status", s.status, "description", s.description);
    }
    void put(const TwapHistory& h) { fields("TwapHistory", "state", h.state, "status", h.status, "time", h.time); }
    void put(const TwapSliceFill& f) { fields("TwapSliceFill", "fill", f.fill, "twap_id", f.twap_id); }
    void put(const UserTwapSliceFills& f) {
        fields("UserTwapSliceFills", "is_snapshot", f.is_snapshot, "user", f.user, "twap_slice_fills",
               f.twap_slice_fills);
    }
    void put(const UserTwapHistory& h) {
        fields("UserTwapHistory", "is_snapshot", h.is_snapshot, "user", h.user, "history", h.history);
    }

    // Alternatives whose fields sit directly in the payload are spelled out here, and the bare
    // ones print one word. The rest fall to the last branch, which wraps the payload's own put()
    // in the channel's name.
    void put(const Incoming& m) {
        std::visit(
            [&](const auto& p) {
                using P = std::decay_t<decltype(p)>;
                if constexpr (std::is_same_v<P, Incoming::AllMids>) {
                    fields("AllMids", "dex", p.dex, "mids", p.mids);
                } else if constexpr (std::is_same_v<P, Incoming::UserFills>) {
                    fields("UserFills", "is_snapshot", p.is_snapshot, "user", p.user, "fills", p.fills);
                } else if constexpr (std::is_same_v<P, Incoming::ActiveAssetCtx>) {
                    fields("ActiveAssetCtx", "coin", p.coin, "ctx", p.ctx);
                } else if constexpr (std::is_same_v<P, Incoming::WebData2>) {
                    fields("WebData2", "dex", p.dex, "extra", p.extra);
                } else if constexpr (std::is_same_v<P, Incoming::Ping>) {
                    out_ << "Ping";
                } else if constexpr (std::is_same_v<P, Incoming::Pong>) {
                    out_ << "Pong";
                } else {
                    // The name comes from the channel and not from the payload's type, so a new
                    // payload that reaches this branch needs both a put() overload and an entry in
                    // variant_name.
                    tuple(variant_name(m.channel()), p);
                }
            },
            m.payload);
    }

private:
    static const char* variant_name(Incoming::Channel c) {
        // Indexed by the enumerator's value, so the entries must follow the declaration order of
        // Incoming::Channel: value 2 gives L2Book. Names that put() prints by itself, such as
        // AllMids, still hold their place, or the later ones would shift.
        static constexpr const char* kNames[] = {
            "SubscriptionResponse", "Bbo",       "L2Book",         "Candle",          "AllMids",  "Trades",
            "OrderUpdates",         "UserFills", "UserEvents",     "UserTwapSliceFills", "UserTwapHistory",
            "ActiveAssetCtx",       "ActiveAssetData", "WebData2", "Ping",            "Pong"};
        return kNames[static_cast<std::size_t>(c)];
    }

    void quoted(const std::string& s) {
        out_ << '"';
        // Read as unsigned, because a signed char of 0x80 or more would be negative and pass for a
        // control character. Such bytes reach the last branch, which leaves UTF-8 text intact.
        for (unsigned char c : s) {
            if (c == '"' || c == '\\') out_ << '\\' << c;
            else if (c == '\n') out_ << "\\n";
            else if (c == '\r') out_ << "\\r";
            else if (c == '\t') out_ << "\\t";
            else if (c < 0x20) out_ << "\\u{" << std::hex << static_cast<int>(c) << std::dec << '}';
            else out_ << c;
        }
        out_ << '"';
    }
    // Finds the first element by its iterator and not through first_, which an element that is a
    // struct overwrites. An empty range prints [].
    template <class It>
    void list(It first, It last) {
        out_ << '[';
        for (It it = first; it != last; ++it) {
            if (it != first) out_ << ", ";
            put(*it);
        }
        out_ << ']';
    }
    template <class T>
    void tuple(const char* name, const T& v) {
        out_ << name << '(';
        put(v);
        out_ << ')';
    }
    // Writes Name { key: value, key: value }. Setting first_ here makes the first key follow the
    // brace without a comma, also when this struct is a value inside another.
    template <class... Rest>
    void fields(const char* name, const Rest&... rest) {
        out_ << name << " {";
        first_ = true;
        pairs(rest...);
        out_ << " }";
    }
    // Ends the recursion once the arguments run out. A key left without a value matches neither
    // overload and fails to compile.
    void pairs() {}
    // Takes one key and value off the front and recurses on the rest, so the output order is the
    // argument order.
    template <class T, class... Rest>
    void pairs(const char* key, const T& value, const Rest&... rest) {
        out_ << (first_ ? " " : ", ") << key << ": ";
        first_ = false;
        put(value);
        // put() may have run a nested fields(), which shares first_ and sets it to true. Clearing
        // it again makes sure the outer struct's next key gets its comma.
        first_ = false;
        pairs(rest...);
    }

    std::ostringstream out_;
    bool first_ = true;
};

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    bool all_ok = true;
    while (std::getline(std::cin, line)) {
        // getline removes only the line feed, so input with CRLF line ends keeps a carriage
        // return. It goes first, so that a line holding nothing else counts as blank below.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        auto message = decode_incoming(line);
        if (!message.ok()) {
            std::cout << "error: " << message.error().to_string() << '\n';
            // A bad frame does not end the run: its error takes the place of the message in the
            // output, and the flag carries the failure to the exit code.
            all_ok = false;
            continue;
        }
        Debug d;
        d.put(*message);
        std::cout << d.take() << '\n';
    }
    return all_ok ? 0 : 1;
}

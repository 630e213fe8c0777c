/*
 * Turns one JSON message into an Incoming, chosen by its channel name. The tagged reader finds the
 * name and passes its index to read_payload, which emplaces the variant alternative of that
 * channel and reads the data into it. Ten channels go to their type's own json_read, three to the
 * record tables here, and webData2, ping and pong to functions of their own. The same templates
 * serve text and already parsed values.
 */
#include "exchange/hypercore/types/incoming.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "exchange/decimal/decimal_json.hpp"
#include "exchange/eth/address_json.hpp"

namespace quandrel::hypercore::types {

namespace {

using Channel = Incoming::Channel;

// The index handed to the callbacks is a position in kChannelNames and is cast straight to
// Channel, so the names must stay in enumerator order.
const json::TaggedLayout kIncoming{"adjacently tagged enum Incoming", "channel", "data",
                                 Incoming::kChannelNames.data(), Incoming::kChannelCount};

// The four kinds whose payload fields belong to the message itself have no array form.
constexpr auto kAllMids = json::record<Incoming::AllMids>("struct variant Incoming::AllMids",
                                                          json::field("dex", &Incoming::AllMids::dex),
                                                          json::field("mids", &Incoming::AllMids::mids));
// Without isSnapshot the message still reads, and is_snapshot is false.
constexpr auto kUserFills = json::record<Incoming::UserFills>(
    "struct variant Incoming::UserFills", json::field("isSnapshot", &Incoming::UserFills::is_snapshot, json::Default),
    json::field("user", &Incoming::UserFills::user), json::field("fills", &Incoming::UserFills::fills));
constexpr auto kActiveAssetCtx = json::record<Incoming::ActiveAssetCtx>(
    "struct variant Incoming::ActiveAssetCtx", json::field("coin", &Incoming::ActiveAssetCtx::coin),
    json::field("ctx", &Incoming::ActiveAssetCtx::ctx));
constexpr std::string_view kWebData2 = "struct variant Incoming::WebData2";

// The place of `key` among the members read so far, or npos. A few members are searched in turn;
// past that many, through an index built then.
class MemberPlaces {
public:
    static constexpr std::size_t kScanned = 32;

    // The list length alone decides between scan and index, so added must be called after every
    // new member; otherwise a lookup at 32 or more would miss keys that are present.
    std::size_t find(const json::Object& members, std::string_view key) const {
        if (members.size() < kScanned) {
            for (std::size_t i = 0; i < members.size(); ++i)
                if (members[i].key == key) return i;
            return std::string_view::npos;
        }
        auto it = index_.find(key);
        return it == index_.end() ? std::string_view::npos : it->second;
    }
    // After `members` has had a new member added at its end.
    void added(const json::Object& members) {
        if (members.size() < kScanned) return;
        // The 32nd member triggers the build over places 0 to 31, just when find stops scanning;
        // the 33rd then adds only itself, at place 32.
        if (members.size() == kScanned) {
            for (std::size_t i = 0; i < members.size(); ++i) index_.emplace(members[i].key, i);
        } else {
            index_.emplace(members.back().key, members.size() - 1);
        }
    }

private:
    // Hashing through string_view, together with the transparent std::equal_to, lets find look up
    // a view without building a std::string for each key.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // Holds its own copies of the keys, so it does not depend on where the member list keeps them
    // as it grows.
    std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
};

// webData2: `dex` read as an optional text, every other member kept as a generic value.
template <json::Source Src>
bool read_web_data2(Src& s, Incoming::WebData2& out) {
    json::Value::Kind k;
    if (!s.peek(k)) return false;
    // The kind is checked before entering, so an array or a scalar gives a type error that names
    // WebData2.
    if (k != json::Value::Kind::Object) return s.invalid_type(kWebData2);
    if (!s.enter_object()) return false;
    Incoming::WebData2 tmp;
    json::Object extra;
    MemberPlaces places;
    bool have_dex = false;
    json::Seq seq;
    bool has = false, ok = true;
    std::string_view key;
    while ((ok = s.next_key(seq, has, key)) && has) {
        if (key == "dex") {
            // A second dex is an error, unlike a second copy of any other key, which replaces the
            // value.
            if (have_dex) {
                ok = s.defer(json::duplicate_field("dex"));
                break;
            }
            have_dex = true;
            if (!(ok = s.value_start() && json_read(s, tmp.dex))) break;
            continue;
        }
        // The member's place is settled while the key's view is valid (the next string read ends
        // it); a repeated key keeps its first place and takes the new value.
        std::size_t at = places.find(extra, key);
        // For {"a":1,"b":2,"a":3}, a takes place 0 and b place 1; the second a finds place 0
        // again, so the result is a=3, b=2. The member is added before its value is read because
        // the key must be copied first.
        if (at == std::string_view::npos) {
            at = extra.size();
            extra.push_back(json::Member{std::string(key), json::Value()});
            places.added(extra);
        }
        if (!(ok = s.value_start() && s.buffer(extra[at].value))) break;
    }
    // Every way out of the loop comes through here, with ok telling whether it ended at the last
    // member or on a failure; out is assigned only after this succeeds.
    if (!s.leave_object(ok)) return false;
    tmp.extra = json::Value(std::move(extra));
    out = std::move(tmp);
    return true;
}

// A kind without payload: `data`, where given, must be null ({} does not stand for it here).
template <json::Source Src>
bool read_unit(Src& s, std::string_view expected) {
    if (s.next_is_null()) return s.read_null(expected);
    return s.invalid_type(expected);
}

// Emplacing first fixes the variant's index, and with it channel(), then fills the payload in
// place. A failed read leaves a partly filled payload behind, which is why out must be a temporary
// of the caller.
template <class T, json::Source Src>
bool read_into(Src& s, Incoming& out) {
    return json_read(s, out.payload.template emplace<T>());
}

// Each case must emplace the alternative at the same position as its channel, since channel() is
// derived from the variant's index. For example "trades" is name 5, Channel::Trades is 5, and
// std::vector<Trade> is alternative 5.
template <json::Source Src>
bool read_payload(std::size_t index, Src& s, Incoming& out) {
    switch (static_cast<Channel>(index)) {
        case Channel::SubscriptionResponse: return read_into<Outgoing>(s, out);
        case Channel::Bbo: return read_into<Bbo>(s, out);
        case Channel::L2Book: return read_into<L2Book>(s, out);
        case Channel::Candle: return read_into<Candle>(s, out);
        case Channel::AllMids: return kAllMids.read_object_only(s, out.payload.emplace<Incoming::AllMids>());
        case Channel::Trades: return read_into<std::vector<Trade>>(s, out);
        case Channel::OrderUpdates: return read_into<std::vector<OrderUpdate<>>>(s, out);
        case Channel::UserFills: return kUserFills.read_object_only(s, out.payload.emplace<Incoming::UserFills>());
        case Channel::UserEvents: return read_into<UserEvent>(s, out);
        case Channel::UserTwapSliceFills: return read_into<UserTwapSliceFills>(s, out);
        case Channel::UserTwapHistory: return read_into<UserTwapHistory>(s, out);
        case Channel::ActiveAssetCtx:
            return kActiveAssetCtx.read_object_only(s, out.payload.emplace<Incoming::ActiveAssetCtx>());
        case Channel::ActiveAssetData: return read_into<ActiveAssetData>(s, out);
        case Channel::WebData2: return read_web_data2(s, out.payload.emplace<Incoming::WebData2>());
        case Channel::Ping:
            out.payload.emplace<Incoming::Ping>();
            return read_unit(s, "unit variant Incoming::Ping");
        case Channel::Pong:
            out.payload.emplace<Incoming::Pong>();
            return read_unit(s, "unit variant Incoming::Pong");
    }
    // Every enumerator returns above; this is left for an index that matches none of them.
    return s.fail(json::custom("unknown channel index"));
}

template <json::Source Src>
bool read_incoming(Src& s, Incoming& out) {
    // A failure at any point discards tmp and leaves the caller's out as it was.
    Incoming tmp;
    // The first callback runs when data is present, the second when it is absent:
    // {"channel":"pong"} gives a Pong, {"channel":"trades"} a missing field error. The first takes
    // its source as auto because the payload may come from the source itself or from a buffered
    // value, when data stood before channel.
    bool ok = json::read_adjacently_tagged(
        s, kIncoming, [&](std::size_t index, auto& src) { return read_payload(index, src, tmp); },
        [&](std::size_t index) {
            // Only ping and pong may come without `data`.
            if (index == static_cast<std::size_t>(Channel::Ping)) tmp.payload.emplace<Incoming::Ping>();
            else if (index == static_cast<std::size_t>(Channel::Pong)) tmp.payload.emplace<Incoming::Pong>();
            else return s.defer(json::missing_field("data"));
            return true;
        });
    if (!ok) return false;
    out = std::move(tmp);
    return true;
}

}  // namespace

bool json_read(json::TextSource& src, Incoming& out) { return read_incoming(src, out); }
bool json_read(json::ValueSource& src, Incoming& out) { return read_incoming(src, out); }

json::Result<Incoming> decode_incoming(std::string_view frame) { return json::from_text<Incoming>(frame); }

}  // namespace quandrel::hypercore::types

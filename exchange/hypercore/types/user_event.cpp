/*
 * Sorts an untagged payload into the first event kind whose table accepts it. Both readers first
 * buffer the payload as a json::Value, because several tables may have to read it from its start.
 * from_payload then tries the tables in a fixed order and falls back to Other.
 */
#include "exchange/hypercore/types/user_event.hpp"

#include <utility>

namespace quandrel::hypercore::types {

namespace {

constexpr auto kFills =
    json::record<UserEvent::Fills>("struct variant UserEvent::Fills", json::field("fills", &UserEvent::Fills::fills));
constexpr auto kFunding = json::record<UserEvent::Funding>("struct variant UserEvent::Funding",
                                                           json::field("funding", &UserEvent::Funding::funding));
constexpr auto kLiquidation = json::record<UserEvent::Liquidation>(
    "struct variant UserEvent::Liquidation", json::field("liquidation", &UserEvent::Liquidation::liquidation));
constexpr auto kNonUserCancel = json::record<UserEvent::NonUserCancel>(
    "struct variant UserEvent::NonUserCancel",
    json::field("nonUserCancel", &UserEvent::NonUserCancel::non_user_cancel));

// Inside a user event only null stands for a unit value (never an empty object), and repeated
// keys fail the kind that reads them.
constexpr json::ValueOptions kUserEventOptions{.last_key_wins = false, .empty_object_is_unit = false};

// Each attempt gets a new source over the same payload and a new Kind, so a failed one leaves
// neither a half-read position nor partial fields to the next, and out is unchanged.
template <class Kind, class Table>
bool try_kind(const Table& table, const json::Value& payload, UserEvent& out) {
    json::ValueSource src(payload, kUserEventOptions);
    Kind kind;
    if (!table.read_object_only(src, kind)) return false;
    out.kind = std::move(kind);
    return true;
}

template <json::Source Src>
bool read_user_event(Src& s, UserEvent& out) {
    json::Value payload;
    if (!s.buffer(payload)) return false;
    out = UserEvent::from_payload(std::move(payload));
    return true;
}

}  // namespace

UserEvent UserEvent::from_payload(json::Value payload) {
    UserEvent e;
    // The || chain stops at the first success, so its order settles which kind wins. Arrays and
    // scalars skip the attempts and go straight to Other.
    if (payload.is_object() &&
        (try_kind<Fills>(kFills, payload, e) || try_kind<Funding>(kFunding, payload, e) ||
         try_kind<Liquidation>(kLiquidation, payload, e) || try_kind<NonUserCancel>(kNonUserCancel, payload, e)))
        return e;
    // The payload may be moved only here, once no attempt needs to read it any more.
    e.kind = Other{std::move(payload)};
    return e;
}

bool json_read(json::TextSource& src, UserEvent& out) { return read_user_event(src, out); }
bool json_read(json::ValueSource& src, UserEvent& out) { return read_user_event(src, out); }

}  // namespace quandrel::hypercore::types

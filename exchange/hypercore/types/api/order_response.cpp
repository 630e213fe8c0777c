/*
 * Reads the exchange's reply to an action and renders replies as debug text. Reading descends
 * through three layers: the outer status of ok or err, then the kind of ok reply, then a list of
 * per-order statuses, with each layer reached through the json_read overloads. Each reader is a
 * template shared by the text and the value source, and fills a temporary first, so the caller's
 * object is assigned only on success. The debug_text overloads walk the same layers to build one
 * string.
 */
#include "exchange/hypercore/types/api/order_response.hpp"

#include "exchange/decimal/decimal_json.hpp"
#include "exchange/hypercore/types/actions/cloid_json.hpp"

#include <fmt/format.h>

namespace quandrel::hypercore::types::api {

namespace {

// The first argument of each record is the name it goes by in error messages; the fields hold the
// actual mapping.
constexpr auto kResting = json::record<StatusResting>("struct variant OrderResponseStatus::Resting",
                                                      json::field("oid", &StatusResting::oid),
                                                      json::field("cloid", &StatusResting::cloid));
constexpr auto kFilled = json::record<StatusFilled>("struct variant OrderResponseStatus::Filled",
                                                    json::field("totalSz", &StatusFilled::total_sz),
                                                    json::field("avgPx", &StatusFilled::avg_px),
                                                    json::field("oid", &StatusFilled::oid));

// Used for error messages and for spotting known names; the branches in read_status compare
// against literals, so a new status must be added in both places.
constexpr std::string_view kStatusNames[] = {"success", "resting", "filled", "error"};
constexpr std::string_view kExpectingStatus = "enum OrderResponseStatus";

// An externally tagged value: a bare name for the unit variant, else an object with one key.
template <json::Source Src>
bool read_status(Src& s, OrderResponseStatus& out) {
    json::Value::Kind kind;
    if (!s.peek(kind)) return false;
    // The bare string form fits only "success", the one status without content.
    if (kind == json::Value::Kind::String) {
        std::string_view name;
        if (!s.read_string(name)) return false;
        if (name == "success") {
            out.value = StatusSuccess{};
            return true;
        }
        // A known name that needs content, such as a bare "resting", gets a different error from a
        // name that is not known at all.
        for (std::string_view n : kStatusNames)
            if (n == name) return s.fail(json::invalid_type(json::Unexpected::other("unit variant"), "newtype variant"));
        return s.fail(json::unknown_variant(name, kStatusNames, 4));
    }
    if (kind != json::Value::Kind::Object) return s.invalid_type(kExpectingStatus);
    if (!s.enter_object()) return false;
    json::Seq seq;
    bool has = false;
    std::string_view key;
    bool ok = s.next_key(seq, has, key);
    OrderResponseStatus tmp;
    // An empty object and one with a second key, checked further down, give the same error:
    // exactly one key is allowed.
    if (ok && !has) ok = s.defer(json::invalid_value(json::Unexpected::map(), "map with a single key"));
    if (ok && has) {
        // Copied because the key is only a view, while the name is still compared after the source
        // has moved on to the value.
        std::string name(key);
        ok = s.value_start();
        if (ok) {
            if (name == "success") {
                // The object form of success is accepted too, but only with null as its content:
                // {"success":null}.
                ok = s.read_null("unit");
                tmp.value = StatusSuccess{};
            } else if (name == "resting") {
                StatusResting r;
                ok = kResting.read(s, r);
                tmp.value = std::move(r);
            } else if (name == "filled") {
                StatusFilled f;
                ok = kFilled.read(s, f);
                tmp.value = std::move(f);
            } else if (name == "error") {
                StatusError e;
                ok = json::json_read(s, e.message);
                tmp.value = std::move(e);
            } else {
                ok = s.fail(json::unknown_variant(name, kStatusNames, 4));
            }
        }
        // Looks past the value for another key, reusing `has`; a well-formed status leaves it
        // false.
        if (ok) ok = s.next_key(seq, has, key);
        if (ok && has) ok = s.defer(json::invalid_value(json::Unexpected::map(), "map with a single key"));
    }
    // Called on failure as well, with the result so far, so that every entered object is also left
    // through here.
    if (!s.leave_object(ok)) return false;
    out = std::move(tmp);
    return true;
}

// Shared by order and cancel replies, whose content has the same shape. The two records below
// differ only in the name they report.
struct Statuses {
    std::vector<OrderResponseStatus> statuses;
};
// The content of the two variants of OkResponse that carry statuses; each names itself.
constexpr auto kOrderStatuses =
    json::record<Statuses>("struct variant OkResponse::Order", json::field("statuses", &Statuses::statuses));
constexpr auto kCancelStatuses =
    json::record<Statuses>("struct variant OkResponse::Cancel", json::field("statuses", &Statuses::statuses));

constexpr std::string_view kOkNames[] = {"order", "cancel", "default"};
// The positions in kOkNames are the indexes passed to the callbacks in read_ok: 0 is order, 1
// cancel, 2 default. Reordering the names means changing those tests.
const json::TaggedLayout kOkLayout{"adjacently tagged enum OkResponse", "type", "data", kOkNames, 3};

template <json::Source Src>
bool read_ok(Src& s, OkResponse& out) {
    OkResponse tmp;
    // Reads from `src`, not from the outer `s`: the helper chooses the source it hands over, and
    // the generic parameter lets its type differ.
    auto content = [&](std::size_t idx, auto& src) -> bool {
        if (idx == 2) {
            if (!src.read_null("unit")) return false;
            tmp.value = OkDefault{};
            return true;
        }
        Statuses st;
        if (!(idx == 0 ? kOrderStatuses : kCancelStatuses).read(src, st)) return false;
        if (idx == 0) tmp.value = OkOrder{std::move(st.statuses)};
        else tmp.value = OkCancel{std::move(st.statuses)};
        return true;
    };
    // Handles a reply without "data". That is complete for default, so {"type":"default"} is
    // accepted, while order and cancel report the missing field.
    auto missing = [&](std::size_t idx) -> bool {
        if (idx == 2) {
            tmp.value = OkDefault{};
            return true;
        }
        return s.defer(json::missing_field("data"));
    };
    if (!json::read_adjacently_tagged(s, kOkLayout, content, missing)) return false;
    out = std::move(tmp);
    return true;
}

constexpr std::string_view kResponseNames[] = {"ok", "err"};
const json::TaggedLayout kResponseLayout{"adjacently tagged enum Response", "status", "response", kResponseNames, 2};

// The outer layer: {"status":"ok","response":{"type":"default"}} ends as an OkResponse holding
// OkDefault, and {"status":"err","response":"text"} ends as the plain string.
template <json::Source Src>
bool read_response(Src& s, Response& out) {
    Response tmp;
    auto content = [&](std::size_t idx, auto& src) -> bool {
        if (idx == 0) {
            OkResponse ok;
            // Goes through the overloads below, which lead back into read_ok for the inner tagged
            // object.
            if (!json_read(src, ok)) return false;
            tmp.value = std::move(ok);
            return true;
        }
        std::string message;
        if (!json::json_read(src, message)) return false;
        tmp.value = std::move(message);
        return true;
    };
    // Neither status can do without its content, so the index is ignored.
    auto missing = [&](std::size_t) -> bool { return s.defer(json::missing_field("response")); };
    if (!json::read_adjacently_tagged(s, kResponseLayout, content, missing)) return false;
    out = std::move(tmp);
    return true;
}

}  // namespace

// These overloads are the only way in from outside to the templates above, which have internal
// linkage; each type needs one for either source.
bool json_read(json::TextSource& s, OrderResponseStatus& out) { return read_status(s, out); }
bool json_read(json::ValueSource& s, OrderResponseStatus& out) { return read_status(s, out); }
bool json_read(json::TextSource& s, OkResponse& out) { return read_ok(s, out); }
bool json_read(json::ValueSource& s, OkResponse& out) { return read_ok(s, out); }
bool json_read(json::TextSource& s, Response& out) { return read_response(s, out); }
bool json_read(json::ValueSource& s, Response& out) { return read_response(s, out); }

std::string debug_quoted(std::string_view text) {
    std::string out;
    json::append_debug_quoted(out, text);
    return out;
}

// A resting order with oid 5 and no client id gives "Resting { oid: 5, cloid: None }"; the doubled
// braces in the formats are fmt's escape for single ones.
std::string debug_text(const OrderResponseStatus& status) {
    struct V {
        std::string operator()(const StatusSuccess&) const { return "Success"; }
        std::string operator()(const StatusResting& r) const {
            return fmt::format("Resting {{ oid: {}, cloid: {} }}", r.oid,
                               r.cloid ? "Some(" + r.cloid->to_string() + ")" : std::string("None"));
        }
        std::string operator()(const StatusFilled& f) const {
            return fmt::format("Filled {{ total_sz: {}, avg_px: {}, oid: {} }}", f.total_sz.to_string(),
                               f.avg_px.to_string(), f.oid);
        }
        std::string operator()(const StatusError& e) const { return "Error(" + debug_quoted(e.message) + ")"; }
    };
    return std::visit(V{}, status.value);
}

// The separator goes before each element but the first, so an empty list gives "[]".
std::string debug_text(const std::vector<OrderResponseStatus>& statuses) {
    std::string out = "[";
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        if (i) out += ", ";
        out += debug_text(statuses[i]);
    }
    return out + "]";
}

// What is neither an order nor a cancel reply is shown as "Default"; another alternative in
// OkResponse would need its own test before that line.
std::string debug_text(const OkResponse& ok) {
    if (auto* o = std::get_if<OkOrder>(&ok.value)) return "Order { statuses: " + debug_text(o->statuses) + " }";
    if (auto* c = std::get_if<OkCancel>(&ok.value)) return "Cancel { statuses: " + debug_text(c->statuses) + " }";
    return "Default";
}

// Wraps the inner text by outcome, for example "Ok(Default)"; an error message is quoted, which
// keeps it distinct from the surrounding text.
std::string debug_text(const Response& response) {
    if (auto* ok = std::get_if<OkResponse>(&response.value)) return "Ok(" + debug_text(*ok) + ")";
    return "Err(" + debug_quoted(std::get<std::string>(response.value)) + ")";
}

}  // namespace quandrel::hypercore::types::api

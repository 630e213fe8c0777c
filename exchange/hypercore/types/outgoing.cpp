/*
 * Writes an Outgoing as JSON and reads it back, with the method name deciding which kind it is.
 * Reading finds the index of the method, picks the field table at that index and fills the
 * matching variant alternative; writing takes the name from the variant's index.
 */
#include "exchange/hypercore/types/outgoing.hpp"

#include <array>
#include <tuple>
#include <utility>

namespace quandrel::hypercore::types {

namespace {

using O = Outgoing;

// Must follow the order of Outgoing::Kind, as both directions use the position: "ping" is 2 here
// and Ping is alternative 2.
constexpr std::array<std::string_view, O::kKindCount> kMethodNames{"subscribe", "unsubscribe", "ping", "pong"};

constexpr json::TaggedLayout kOutgoingTag{"internally tagged enum Outgoing", "method", "", kMethodNames.data(),
                                        kMethodNames.size()};

// The readers of the kinds' fields, in variant order; ping and pong have none (keys beside the
// method are ignored, an array form takes no further element).
constexpr auto kKindTables = std::make_tuple(
    json::record<O::Subscribe>("struct variant Outgoing::Subscribe",
                               json::field("subscription", &O::Subscribe::subscription)),
    json::record<O::Unsubscribe>("struct variant Outgoing::Unsubscribe",
                                 json::field("subscription", &O::Unsubscribe::subscription)),
    json::record<O::Ping>("struct variant Outgoing::Ping"), json::record<O::Pong>("struct variant Outgoing::Pong"));

template <std::size_t I>
bool read_kind_at(json::ValueSource& s, O& out) {
    std::variant_alternative_t<I, O::Kind> k{};
    if (!std::get<I>(kKindTables).read(s, k)) return false;
    out.kind = std::move(k);
    return true;
}

// Turns the runtime index into a compile-time one: the fold tests 0 to 3 and runs only the match,
// so idx 1 calls read_kind_at<1> and reads an Unsubscribe. An index outside that range leaves ok
// false.
template <std::size_t... I>
bool read_kind(std::size_t idx, json::ValueSource& s, O& out, std::index_sequence<I...>) {
    bool ok = false;
    ((idx == I ? (ok = read_kind_at<I>(s, out), 0) : 0), ...);
    return ok;
}

template <json::Source Src>
bool read_outgoing(Src& s, O& out) {
    O tmp;
    // The callback takes a ValueSource even when the message comes from text, because the method
    // may stand after the fields it decides on.
    if (!json::read_internally_tagged(s, kOutgoingTag, [&](std::size_t idx, json::ValueSource& inner) {
            return read_kind(idx, inner, tmp, std::make_index_sequence<O::kKindCount>{});
        }))
        return false;
    out = std::move(tmp);
    return true;
}

}  // namespace

std::string_view Outgoing::method_name() const { return kMethodNames[kind.index()]; }

void json_write(json::Writer& w, const Outgoing& message) {
    w.begin_object();
    w.key("method");
    w.string(message.method_name());
    // Ping and Pong match neither branch, so their object holds the method alone.
    if (const auto* sub = std::get_if<Outgoing::Subscribe>(&message.kind)) {
        w.key("subscription");
        json_write(w, sub->subscription);
    } else if (const auto* unsub = std::get_if<Outgoing::Unsubscribe>(&message.kind)) {
        w.key("subscription");
        json_write(w, unsub->subscription);
    }
    w.end_object();
}

std::string to_json(const Outgoing& message) {
    json::Writer w;
    json_write(w, message);
    return std::move(w).take();
}

bool json_read(json::TextSource& src, Outgoing& out) { return read_outgoing(src, out); }
bool json_read(json::ValueSource& src, Outgoing& out) { return read_outgoing(src, out); }

}  // namespace quandrel::hypercore::types

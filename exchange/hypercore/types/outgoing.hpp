// A message the client sends on the exchange's WebSocket, named on the wire by `method`.
//
//   to_json(Outgoing{Outgoing::Subscribe{Subscription::AllMids{}}})
//       == R"({"method":"subscribe","subscription":{"type":"allMids"}})"
//   to_json(Outgoing{Outgoing::Ping{}}) == R"({"method":"ping"})"
//
// The server echoes subscribe and unsubscribe on "subscriptionResponse" with an Outgoing payload,
// read back by the readers below.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "exchange/hypercore/types/subscription.hpp"
#include "exchange/json/record.hpp"
#include "exchange/json/writer.hpp"

namespace quandrel::hypercore::types {

struct Outgoing {
    struct Subscribe {
        Subscription subscription;
        friend bool operator==(const Subscribe&, const Subscribe&) = default;
    };
    struct Unsubscribe {
        Subscription subscription;
        friend bool operator==(const Unsubscribe&, const Unsubscribe&) = default;
    };
    struct Ping {
        friend bool operator==(const Ping&, const Ping&) = default;
    };
    struct Pong {
        friend bool operator==(const Pong&, const Pong&) = default;
    };

    // In wire position order.
    using Kind = std::variant<Subscribe, Unsubscribe, Ping, Pong>;
    static constexpr std::size_t kKindCount = 4;

    Kind kind;

    Outgoing() = default;
    template <class K>
        requires std::is_constructible_v<Kind, K&&> && (!std::is_same_v<std::remove_cvref_t<K>, Outgoing>)
    Outgoing(K&& k) : kind(std::forward<K>(k)) {}  // NOLINT(google-explicit-constructor)

    // "subscribe", "unsubscribe", "ping", "pong".
    std::string_view method_name() const;

    friend bool operator==(const Outgoing&, const Outgoing&) = default;
};

// `method` first, the subscription nested under `subscription`; compact, cannot fail.
void json_write(json::Writer& w, const Outgoing& message);
// The complete text of one frame, without a trailing line break.
std::string to_json(const Outgoing& message);

// Internally tagged by `method`: anywhere among the keys, or first in the array form. Read from a
// parsed value the method may also be given by its position 0 to 3; read from the text it must be
// a name.
QUANDREL_JSON_READERS(Outgoing);

}  // namespace quandrel::hypercore::types

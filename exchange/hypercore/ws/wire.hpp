// What the connection needs from the exchange's WebSocket records: writing the client messages,
// the two log forms of a subscription, and decoding one text frame. Everything the connection
// knows about the records goes through here.
#pragma once

#include "exchange/hypercore/types/incoming.hpp"
#include "exchange/hypercore/types/outgoing.hpp"
#include "exchange/hypercore/types/subscription.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace quandrel::hypercore::ws {

// Equal subscriptions (same kind, equal fields) count as one; std::hash hashes them.
using Subscription = types::Subscription;
using Incoming = types::Incoming;

namespace wire {

// {"method":"subscribe","subscription":{...}}
std::string subscribe_text(const Subscription& subscription);
// {"method":"ping"} and {"method":"pong"}
std::string ping_text();
std::string pong_text();

// trades(HYPE) and Trades { coin: "HYPE" }
std::string display(const Subscription& subscription);
std::string debug(const Subscription& subscription);

enum class Control { None, Ping, Pong };
// Whether the message is the exchange's ping or pong (never handed to the caller).
Control control_of(const Incoming& message);

struct DecodeError {
    std::string message;  // with the line and column where decoding stopped
};

std::variant<Incoming, DecodeError> decode(std::string_view text);

}  // namespace wire
}  // namespace quandrel::hypercore::ws

/*
 * Passes the connection's calls on to the record types and hands back plain results: a failed
 * decode comes out as text in a DecodeError, so the connection needs no knowledge of the decoder's
 * own error type.
 */
#include "exchange/hypercore/ws/wire.hpp"

#include <utility>

namespace quandrel::hypercore::ws::wire {

std::string subscribe_text(const Subscription& subscription) {
    return types::to_json(types::Outgoing(types::Outgoing::Subscribe{subscription}));
}

std::string ping_text() { return types::to_json(types::Outgoing(types::Outgoing::Ping{})); }
std::string pong_text() { return types::to_json(types::Outgoing(types::Outgoing::Pong{})); }

std::string display(const Subscription& subscription) { return subscription.to_string(); }
std::string debug(const Subscription& subscription) { return subscription.debug_string(); }

Control control_of(const Incoming& message) {
    switch (message.channel()) {
        case Incoming::Channel::Ping: return Control::Ping;
        case Incoming::Channel::Pong: return Control::Pong;
        // Other channels, and one added to the record type later, count as ordinary messages.
        default: return Control::None;
    }
}

std::variant<Incoming, DecodeError> decode(std::string_view text) {
    auto decoded = types::decode_incoming(text);
    if (!decoded.ok()) return DecodeError{decoded.error().to_string()};
    return std::move(decoded).value();
}

}  // namespace quandrel::hypercore::ws::wire

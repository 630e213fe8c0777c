#include "exchange/hypercore/ws/wire.hpp"

#include <array>

namespace quandrel::hypercore::ws::wire {

std::string subscribe_text(const Subscription& subscription) {
    return types::to_json(types::Outgoing(types::Outgoing::Subscribe{subscription}));
}

std::string ping_text() { return types::to_json(types::Outgoing(types::Outgoing::Ping{})); }
std::string pong_text() { return types::to_json(types::Outgoing(types::Outgoing::Pong{})); }

std::string display(const Subscription& subscription) { return subscription.to_string(); }
std::string debug(const Subscription& subscription) { return subscription.debug_string(); }

Control control_of(const Incoming& message) {
    if (message.channel == "ping") return Control::Ping;
    if (message.channel == "pong") return Control::Pong;
    return Control::None;
}

namespace {
constexpr std::array<std::string_view, 16> kChannels = {
    "subscriptionResponse", "bbo",         "l2Book",          "candle",
    "allMids",              "trades",      "orderUpdates",    "userFills",
    "userEvents",           "userTwapSliceFills", "userTwapHistory", "activeAssetCtx",
    "activeAssetData",      "webData2",    "ping",            "pong"};
}

// Interim reader: finds the channel name of a message written the way the exchange writes it
// ({"channel":"...", ...}) and checks it against the known channels.
std::variant<Incoming, DecodeError> decode(std::string_view text) {
    std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || text[start] != '{')
        return DecodeError{"invalid type: expected adjacently tagged enum Incoming at line 1 column 1"};
    constexpr std::string_view kKey = "\"channel\":\"";
    auto at = text.find(kKey);
    if (at == std::string_view::npos) return DecodeError{"missing field `channel` at line 1 column 1"};
    auto begin = at + kKey.size();
    auto end = text.find('"', begin);
    if (end == std::string_view::npos) return DecodeError{"EOF while parsing a string at line 1 column 1"};
    std::string_view channel = text.substr(begin, end - begin);
    for (auto known : kChannels)
        if (known == channel) return Incoming{std::string(channel), std::string(text)};
    return DecodeError{"unknown variant `" + std::string(channel) + "` at line 1 column " + std::to_string(end + 1)};
}

}  // namespace quandrel::hypercore::ws::wire

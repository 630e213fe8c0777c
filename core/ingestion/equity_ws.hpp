// The account-state stream: the account's equity and the coin's exchange position (on the coin's
// dex), as `Event::EquityUpdate` values for the engine.
//
// `run_equity_ws` keeps a WebSocket of its own to the exchange (not the market `Connection`),
// subscribes to the "clearinghouseState" channel of the account and turns every account state of
// positive equity into one event. Connecting (TCP, TLS and the handshake together) is limited to
// 10 s; after 30 s without any frame it sends the exchange's ping, and 60 s without any frame is
// a failure. Failures wait 1 s, 2 s, 4 s … 30 s before the next connection; a connection that
// ended cleanly after at least 10 s is replaced at once, a shorter one takes the same back-off
// (a server that accepts and closes at once is not hammered).
//
//   platform::rt::spawn(run_equity_ws(event_tx, user, "BTC", false));
//
// The task ends when the engine channel is closed, also while its connection is idle or while it
// waits to reconnect.
#pragma once

#include "core/events/event.hpp"
#include "core/ingestion/timer.hpp"
#include "exchange/eth/address.hpp"
#include "exchange/hypercore/types/clearinghouse_state.hpp"
#include "platform/rt.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::ingestion {

inline constexpr std::string_view kEquityTarget = "kelvane::ingestion::equity_ws";

struct EquitySettings {
    // The WebSocket URL; empty: the exchange's endpoint of the network.
    std::string url;
    // Tests only: a certificate authority to trust besides the system's (the loopback fake's).
    std::string extra_ca_pem;
    std::chrono::milliseconds connect_limit{10'000};  // resolve, TCP, TLS and handshake together
    std::chrono::milliseconds send_limit{10'000};
    std::chrono::milliseconds ping_after{30'000};     // silence before a ping is sent
    std::chrono::milliseconds silence_limit{60'000};  // silence that ends the connection with an error
    std::chrono::milliseconds min_clean_life{10'000}; // a clean end before this takes the back-off
    std::chrono::milliseconds closed_poll{250};       // how often an idle task looks at the channel
    // Tests only: back-off waits are divided by this (the log keeps the nominal ones).
    double backoff_scale = 1.0;
};

// The subscription message: {"method":"subscribe","subscription":{"type":"clearinghouseState",
// "user":"0x…"}} with the address in its checksum form; for a coin of a builder-deployed dex with
// "dex" after "user" (the default dex's account state never holds that dex's positions).
std::string equity_subscription_text(const quandrel::eth::Address& user,
                                     const std::optional<std::string>& dex = std::nullopt);

// The leverage of a position whose margin is isolated: its value over the margin it holds
// (positionValue / marginUsed), else the leverage it was set to when those give none; 0 for a
// cross position, whose margin is the account's.
double isolated_leverage(const quandrel::hypercore::types::PositionData& position);

// The update one account state gives, or none when its equity is not positive.
std::optional<events::Event::EquityUpdate> equity_update_of(const quandrel::hypercore::types::ClearinghouseState& state,
                                                            std::string_view coin);

platform::rt::Task<void> run_equity_ws(EventSender event_tx, quandrel::eth::Address user, std::string coin,
                                       bool testnet, EquitySettings settings = {});

}  // namespace kelvane::ingestion

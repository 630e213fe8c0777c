// Stand-ins for the subscription and server-message records, used by the connection until the
// real `Subscription` and `Incoming` types exist. Only wire.hpp/wire.cpp and tests name them.
#pragma once

#include <string>

namespace quandrel::hypercore::ws::stub {

// One subscription as the connection needs it: its wire object and its two log forms.
struct Subscription {
    std::string json;     // the subscription object, e.g. {"type":"trades","coin":"HYPE"}
    std::string display;  // e.g. trades(HYPE)
    std::string debug;    // e.g. Trades { coin: "HYPE" }

    friend bool operator==(const Subscription& a, const Subscription& b) { return a.json == b.json; }
};

// One decoded server message: its channel name and the whole frame text.
struct Incoming {
    std::string channel;
    std::string text;
};

}  // namespace quandrel::hypercore::ws::stub

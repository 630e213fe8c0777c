// Stand-in for the server-message record, used by the connection until the real `Incoming` type
// exists. Only wire.hpp/wire.cpp and tests name it.
#pragma once

#include <string>

namespace quandrel::hypercore::ws::stub {

// One decoded server message: its channel name and the whole frame text.
struct Incoming {
    std::string channel;
    std::string text;
};

}  // namespace quandrel::hypercore::ws::stub

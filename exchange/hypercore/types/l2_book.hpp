// The order book of one coin: the payload of channel l2Book.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "exchange/hypercore/types/book_level.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

struct L2Book {
    std::string coin;
    std::uint64_t time = 0;
    bool snapshot = false;
    // Bid levels, then ask levels, each best first as received; either may be empty.
    std::array<std::vector<BookLevel>, 2> levels;

    const std::vector<BookLevel>& bids() const { return levels[0]; }
    const std::vector<BookLevel>& asks() const { return levels[1]; }

    friend bool operator==(const L2Book&, const L2Book&) = default;
};
QUANDREL_JSON_READERS(L2Book);

}  // namespace quandrel::hypercore::types

// The best bid and offer of one coin: the payload of channel bbo.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "exchange/hypercore/types/book_level.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

struct Bbo {
    std::string coin;
    std::uint64_t time = 0;
    // Best bid, then best ask; either side may be missing (JSON null).
    std::array<std::optional<BookLevel>, 2> bbo;

    const std::optional<BookLevel>& bid() const { return bbo[0]; }
    const std::optional<BookLevel>& ask() const { return bbo[1]; }

    friend bool operator==(const Bbo&, const Bbo&) = default;
};
QUANDREL_JSON_READERS(Bbo);

}  // namespace quandrel::hypercore::types

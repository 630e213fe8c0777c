// One order-book snapshot of the engine's coin, converted to f64 at the ingestion edge.
//
// Levels are in the exchange's order, best first; a level whose price or size did not convert is
// left out, so either list may be empty (the book handlers then skip their computation).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kelvane::events {

struct PriceLevel {
    double price = 0.0;
    double size = 0.0;
    std::uint32_t orders = 0;  // number of orders at the level
    friend bool operator==(const PriceLevel&, const PriceLevel&) = default;
};

struct BookEvent {
    std::vector<PriceLevel> bids;
    std::vector<PriceLevel> asks;
    std::uint64_t timestamp = 0;  // exchange book time, µs
    friend bool operator==(const BookEvent&, const BookEvent&) = default;
};

void append_debug_text(std::string& out, const PriceLevel& level);
void append_debug_text(std::string& out, const BookEvent& book);
std::string debug_text(const BookEvent& book);
inline std::ostream& operator<<(std::ostream& os, const BookEvent& b) { return os << debug_text(b); }

}  // namespace kelvane::events

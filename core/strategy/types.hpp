// The signal an entry was made on: its direction and, for an entry the strategy decided itself,
// the setup's pattern and confidence. A position taken over from the exchange has neither.
//
//   SignalSnapshot{Direction::Long, SetupPattern::SweepReversal, Confidence::Standard}
//   debug_text(SignalSnapshot{Direction::Flat})
//   // SignalSnapshot { direction: Flat, pattern: None, confidence: None }
#pragma once

#include "core/delta/direction.hpp"
#include "core/engine/setups/types.hpp"

#include <fmt/format.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace kelvane::strategy {

struct SignalSnapshot {
    delta::Direction direction = delta::Direction::Flat;
    std::optional<engine::setups::SetupPattern> pattern;
    std::optional<engine::setups::Confidence> confidence;

    friend bool operator==(const SignalSnapshot&, const SignalSnapshot&) = default;
};

void append_debug_text(std::string& out, const SignalSnapshot& snapshot);
std::string debug_text(const SignalSnapshot& snapshot);
inline std::ostream& operator<<(std::ostream& os, const SignalSnapshot& s) { return os << debug_text(s); }

}  // namespace kelvane::strategy

template <>
struct fmt::formatter<kelvane::strategy::SignalSnapshot> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const kelvane::strategy::SignalSnapshot& value, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(kelvane::strategy::debug_text(value), ctx);
    }
};

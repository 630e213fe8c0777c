/*
 * Reads the position state's variant, giving a pointer into it or its name.
 */
#include "core/strategy/position.hpp"

#include <array>

namespace kelvane::strategy {

namespace {

// Looked up by the variant's alternative index, so the order here must follow the alternatives of
// `kind`.
constexpr std::array<std::string_view, 4> kStateTexts{"no_position", "entering", "open", "exiting"};

}  // namespace

const OpenPosition* PositionState::open() const {
    const auto* o = std::get_if<Open>(&kind);
    return o ? &o->position : nullptr;
}

OpenPosition* PositionState::open() {
    auto* o = std::get_if<Open>(&kind);
    return o ? &o->position : nullptr;
}

std::string_view text(const PositionState& state) { return kStateTexts[state.kind.index()]; }

}  // namespace kelvane::strategy

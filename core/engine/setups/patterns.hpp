// Setup recognition over one evaluation's classified inputs. Every setup is a reversal: selling
// absorbed by bids (exhaustion), smart money against the crowd, a swept extreme that snaps back,
// a cumulative-delta divergence.
//
// `match_setup` tries, in this order, exhaustion Long and Short, smart-money divergence Long and
// Short, sweep Long and Short, CDM divergence Long and Short, and returns the first that matches;
// under a structural up trend only the Long patterns are tried, under a down trend only the Short
// ones. `compute_signal_strength` scores how much of the state supports a direction (0 to 7).
//
//   if (auto setup = match_setup(inputs, TrendFilter::Ranging)) log(setup->pattern, setup->reasons);
#pragma once

#include "core/engine/setups/types.hpp"

#include <optional>

namespace kelvane::engine::setups {

std::optional<Setup> match_setup(const SetupInputs& inputs, TrendFilter trend);

// 0 for Flat.
double compute_signal_strength(const SetupInputs& inputs, Direction direction);

}  // namespace kelvane::engine::setups

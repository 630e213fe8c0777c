// The hexadecimal helpers under their older names here; they live in exchange/eth/hex.hpp.
#pragma once

#include "exchange/eth/hex.hpp"

namespace quandrel::hypercore::utils {

using eth::from_hex;
using eth::to_hex;
using eth::to_hex_prefixed;

}  // namespace quandrel::hypercore::utils

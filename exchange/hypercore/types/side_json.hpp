// Reading a `Side` from JSON: exactly "B" or "A".
#pragma once

#include "exchange/hypercore/types/side.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

QUANDREL_JSON_READERS(Side);

}  // namespace quandrel::hypercore::types

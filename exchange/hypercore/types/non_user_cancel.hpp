// An order of the user cancelled by someone other than the user.
#pragma once

#include <cstdint>
#include <string>

#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

struct NonUserCancel {
    std::string coin;
    std::uint64_t oid = 0;

    friend bool operator==(const NonUserCancel&, const NonUserCancel&) = default;
};
QUANDREL_JSON_READERS(NonUserCancel);

}  // namespace quandrel::hypercore::types

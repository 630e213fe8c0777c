// The answer to a "userRole" query: what an address is to the exchange.
//
//   {"role":"agent","data":{"user":"0x..."}}      an agent wallet, approved by `user`
//   {"role":"user"} / {"role":"vault"} / {"role":"missing"}
//   {"role":"subAccount","data":{"master":"0x..."}}
#pragma once

#include "exchange/json/record.hpp"

#include <optional>
#include <string>

namespace quandrel::hypercore::types::api {

struct UserRoleData {
    std::optional<std::string> user;    // "user": the account that approved an agent
    std::optional<std::string> master;  // "master": the master account of a sub-account
    bool operator==(const UserRoleData&) const = default;
};

struct UserRole {
    std::string role;                  // "role": "user", "agent", "vault", "subAccount", "missing"
    std::optional<UserRoleData> data;  // "data"
    bool operator==(const UserRole&) const = default;
};

QUANDREL_JSON_READERS(UserRoleData);
QUANDREL_JSON_READERS(UserRole);

}  // namespace quandrel::hypercore::types::api

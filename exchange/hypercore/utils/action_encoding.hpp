// The two byte forms of an exchange action, written by one walk over the record:
// - compact JSON (the "action" of the request body): keys in their fixed order, no whitespace;
// - MessagePack (only ever hashed): maps keyed by the wire keys, shortest headers, decimals as
//   text, never bin/float/ext types.
#pragma once

#include "exchange/decimal/decimal.hpp"
#include "exchange/eth/address.hpp"
#include "exchange/hypercore/types/actions/action.hpp"
#include "exchange/json/writer.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quandrel::hypercore::utils {

void write_json(const types::Action& action, json::Writer& out);
std::string to_json(const types::Action& action);

// {"r":...,"s":...,"v":...}: r and s as u256 text, v as a number.
void write_json(const types::Signature& signature, json::Writer& out);

void write_msgpack(const types::Action& action, std::vector<std::uint8_t>& out);
std::vector<std::uint8_t> to_msgpack(const types::Action& action);

// A multi-signature action as hashed: a map of signatureChainId, signatures, payload (no "type").
void write_msgpack(const types::MultiSigAction& action, std::vector<std::uint8_t>& out);

// Prices and sizes: trailing fractional zeros removed, any zero as "0", no exponent.
std::string decimal_normalized(const Decimal& value);

// "0x" and 40 lower-case hexadecimal digits.
std::string serialize_address_as_hex(const eth::Address& address);

// The compact JSON text of the signers ({"authorizedUsers":[...],"threshold":n}), or the text
// "null" when there are no users.
std::string serialize_signers_as_json(const types::SignersConfig& signers);

}  // namespace quandrel::hypercore::utils

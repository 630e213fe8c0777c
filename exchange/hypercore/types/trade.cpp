/*
 * Ties each Trade member to its JSON key and builds both sets of readers from the one table.
 */
#include "exchange/hypercore/types/trade.hpp"

#include "exchange/decimal/decimal_json.hpp"
#include "exchange/eth/address_json.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

namespace {
// The order here is also the element order of the array form, so moving a field changes the
// position it is read from. Only users is marked json::Default.
constexpr auto kTrade = json::record<Trade>(
    "struct Trade", json::field("coin", &Trade::coin), json::field("side", &Trade::side),
    json::field("px", &Trade::px), json::field("sz", &Trade::sz), json::field("time", &Trade::time),
    json::field("hash", &Trade::hash), json::field("tid", &Trade::tid),
    json::field("users", &Trade::users, json::Default), json::field("liquidation", &Trade::liquidation));
}  // namespace

QUANDREL_JSON_READERS_FROM(Trade, kTrade)
QUANDREL_JSON_FRESH_READERS_FROM(Trade, kTrade)

}  // namespace quandrel::hypercore::types

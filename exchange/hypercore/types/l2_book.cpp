/*
 * Defines the readers of an L2Book from one table of its JSON keys.
 */
#include "exchange/hypercore/types/l2_book.hpp"

namespace quandrel::hypercore::types {

namespace {
// Only snapshot is marked as one that may be left out.
constexpr auto kL2Book = json::record<L2Book>(
    "struct L2Book", json::field("coin", &L2Book::coin), json::field("time", &L2Book::time),
    json::field("snapshot", &L2Book::snapshot, json::Default), json::field("levels", &L2Book::levels));
}  // namespace

QUANDREL_JSON_READERS_FROM(L2Book, kL2Book)

}  // namespace quandrel::hypercore::types

/*
 * Checks keccak256 against two known digests; Ethereum's Keccak pads differently from SHA3-256, so
 * that hash would fail here.
 */
#include "exchange/eth/keccak.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace {
std::string hex(const quandrel::eth::Hash32& h) {
    std::string s;
    // Zero-padded, so a byte of 8 gives 08.
    for (auto b : h) s += fmt::format("{:02x}", b);
    return s;
}
}  // namespace

TEST(Keccak256, KnownDigests) {
    EXPECT_EQ(hex(quandrel::eth::keccak256(std::string_view(""))),
              "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
    EXPECT_EQ(hex(quandrel::eth::keccak256(std::string_view("hello"))),
              "1c8aff950685c2ed4bc3174f3472287b56d9517b9c948127319a09a7a36deac8");
}

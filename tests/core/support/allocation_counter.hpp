// Counts the heap allocations of the current thread, for the tests that show a per-trade path
// allocates nothing once warmed up.
//
//   const auto before = allocation_count();
//   ... the path under test ...
//   EXPECT_EQ(allocation_count() - before, 0u);
//
// The counting replacements of the global operator new live in allocation_counter_test.cpp; the
// kelvane test program has exactly one set of them, so every test of the engine package uses
// this header instead of replacing operator new again.
#pragma once

#include <cstdint>

namespace kelvane::testing {

// Allocations through operator new made by this thread since it started.
std::uint64_t allocation_count();

}  // namespace kelvane::testing

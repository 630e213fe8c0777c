// The counting global operator new of the kelvane test program (see
// support/allocation_counter.hpp), and a check that it counts.
#include "tests/core/support/allocation_counter.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace {
// Kept per thread, so allocations made by other threads never enter a test's difference and the
// increment needs no lock.
thread_local std::uint64_t t_allocations = 0;

// Counts the request before trying it, so a failed one counts too. Size 0 is raised to 1 because
// malloc(0) may return null, which would be taken here for exhausted memory.
void* counted_alloc(std::size_t size) {
    ++t_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* counted_aligned_alloc(std::size_t size, std::align_val_t align) {
    ++t_allocations;
    const auto a = static_cast<std::size_t>(align);
    // Rounds up to a multiple of the alignment, as aligned_alloc expects: 20 bytes at alignment 16
    // become 35 / 16 * 16 = 32. Size 0 stays 0, so one whole alignment unit is requested instead.
    const std::size_t rounded = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded)) return p;
    throw std::bad_alloc();
}
}  // namespace

namespace kelvane::testing {
// Frees never lower this total, so callers compare two readings.
std::uint64_t allocation_count() { return t_allocations; }
}  // namespace kelvane::testing

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, std::align_val_t align) { return counted_aligned_alloc(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return counted_aligned_alloc(size, align); }
// Memory from malloc and aligned_alloc is both released with free, so every delete form can share
// this body.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

TEST(AllocationCounter, CountsThisThreadsAllocations) {
    const auto before = kelvane::testing::allocation_count();
    auto v = std::make_unique<std::vector<int>>(100);
    // One allocation for the vector object, one for its buffer of 100 ints.
    EXPECT_EQ(kelvane::testing::allocation_count() - before, 2u);
    const auto after = kelvane::testing::allocation_count();
    v.reset();
    EXPECT_EQ(kelvane::testing::allocation_count(), after);
}

}  // namespace

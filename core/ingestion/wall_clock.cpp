/*
 * Reads the system clock for callers that inject none.
 */
#include "core/ingestion/wall_clock.hpp"

#include "platform/log.hpp"

#include <chrono>

namespace kelvane::ingestion {

std::uint64_t system_now_us() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    // Without this test a negative count would wrap to a huge unsigned time.
    if (us < 0) {
        platform::log::error("kelvane::ingestion", "system clock before epoch");
        return 0;
    }
    return static_cast<std::uint64_t>(us);
}

}  // namespace kelvane::ingestion

/*
 * Hands out nonces from one atomic counter that follows the wall clock and steps by one when the
 * clock has not moved ahead.
 */
#include "exchange/hypercore/utils/nonce.hpp"

#include <chrono>

namespace quandrel::hypercore::utils {

std::uint64_t NonceSource::next(std::uint64_t now_ms) {
    std::uint64_t last = last_.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint64_t candidate = now_ms > last ? now_ms : last + 1;
        // A failed exchange reloads last, so the next round computes a new candidate: with last
        // and now_ms both 1000, two racing callers get 1001 and 1002.
        if (last_.compare_exchange_weak(last, candidate, std::memory_order_relaxed)) return candidate;
    }
}

std::uint64_t NonceSource::next() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return next(ms < 0 ? 0 : static_cast<std::uint64_t>(ms));
}

NonceSource& nonce_source() {
    static NonceSource source;
    return source;
}

std::uint64_t next_nonce() { return nonce_source().next(); }

}  // namespace quandrel::hypercore::utils

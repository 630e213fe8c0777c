// Nonces of signed actions: milliseconds since the Unix epoch, strictly increasing per process.
//
// The exchange rejects a nonce that it has already seen or that is too low, so two actions in
// the same millisecond, or a wall clock that steps back, must not reuse or lower a nonce. Every
// signed action of the process takes its nonce from one source that returns
// max(now_ms, last + 1).
#pragma once

#include <atomic>
#include <cstdint>

namespace quandrel::hypercore::utils {

class NonceSource {
public:
    // The next nonce for a wall-clock reading of `now_ms`.
    std::uint64_t next(std::uint64_t now_ms);
    // The next nonce for the current wall-clock time.
    std::uint64_t next();

private:
    std::atomic<std::uint64_t> last_{0};
};

// The process-wide source.
NonceSource& nonce_source();

// nonce_source().next().
std::uint64_t next_nonce();

}  // namespace quandrel::hypercore::utils

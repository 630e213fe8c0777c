#include "exchange/json/block_cache.hpp"

namespace quandrel::json::block_cache {

namespace {

// Gives the thread's cached blocks back to the heap when the thread ends.
struct ExitHook {
    ExitHook() noexcept {}
    ~ExitHook() {
        State& s = state;
        s.live = false;
        s.over = true;
        for (std::size_t c = 0; c < kClasses; ++c) {
            while (void* p = s.heads[c]) {
                QUANDREL_BLOCK_UNPOISON(p, class_size(c));
                s.heads[c] = *static_cast<void**>(p);
                ::operator delete(p);
            }
        }
        s.cached_bytes = 0;
    }
};

}  // namespace

bool start_caching() noexcept {
    State& s = state;
    if (s.over) return false;
    static thread_local ExitHook hook;
    (void)hook;
    s.live = true;
    return true;
}

}  // namespace quandrel::json::block_cache

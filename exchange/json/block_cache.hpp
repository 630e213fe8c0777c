// The allocator of the arrays and objects of generic values: blocks come from a per-thread cache of
// freed blocks, one list per size class, before they come from the heap.
//
// A document parsed into a generic value makes one block per array and per object (hundreds for a
// large frame) and gives them all back when the value goes; the next document wants the same
// sizes again. The cache hands them out again without the heap's bookkeeping.
//
//   std::vector<Value, BlockAllocator<Value>> elements;  // as json::Array does
//
// Rules: a block may be freed on any thread (it joins that thread's cache); each thread keeps at
// most kBlockCacheBytes cached and gives the rest back to the heap, and its cache goes back to the
// heap when the thread ends. Blocks above kLargestCachedBlock go straight to the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QUANDREL_BLOCK_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define QUANDREL_BLOCK_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define QUANDREL_BLOCK_POISON(p, n) ((void)(p), (void)(n))
#define QUANDREL_BLOCK_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace quandrel::json {

inline constexpr std::size_t kLargestCachedBlock = 16384;
inline constexpr std::size_t kBlockCacheBytes = std::size_t{2} << 20;

namespace block_cache {

// Size classes: sixteen-byte steps up to 256 bytes, then four steps per doubling.
inline constexpr std::size_t kClasses = 40;

inline std::size_t class_of(std::size_t bytes) {
    if (bytes <= 256) return bytes <= 16 ? 0 : (bytes - 1) / 16;
    const std::size_t b = bytes - 1;
    const unsigned top = 63u - static_cast<unsigned>(__builtin_clzll(b));
    return 16 + (top - 8) * 4 + ((b >> (top - 2)) & 3);
}

inline std::size_t class_size(std::size_t c) {
    if (c < 16) return (c + 1) * 16;
    const std::size_t k = c - 16;
    return ((k & 3) + 5) << (k / 4 + 6);
}

// One thread's cache. Constant-initialised and trivially destructible, so that reaching it costs
// no guard; the thread's exit hook (registered with the first cached block) empties it.
struct State {
    void* heads[kClasses];
    std::size_t cached_bytes;
    bool live;  // the exit hook is registered and has not run
    bool over;  // the exit hook has run: blocks go straight back to the heap
};
inline thread_local constinit State state{};

// Registers the thread's exit hook before its first block is cached; false once the hook has run
// (blocks freed then go straight back to the heap).
bool start_caching() noexcept;

inline void* allocate(std::size_t bytes) {
    if (bytes > kLargestCachedBlock) return ::operator new(bytes);
    const std::size_t c = class_of(bytes);
    State& s = state;
    if (void* p = s.heads[c]) {
        QUANDREL_BLOCK_UNPOISON(p, sizeof(void*));
        s.heads[c] = *static_cast<void**>(p);
        s.cached_bytes -= class_size(c);
        QUANDREL_BLOCK_UNPOISON(p, class_size(c));
        return p;
    }
    return ::operator new(class_size(c));
}

inline void deallocate(void* p, std::size_t bytes) noexcept {
    if (bytes > kLargestCachedBlock) {
        ::operator delete(p);
        return;
    }
    const std::size_t c = class_of(bytes);
    const std::size_t size = class_size(c);
    State& s = state;
    if (s.cached_bytes + size > kBlockCacheBytes || (!s.live && !start_caching())) {
        ::operator delete(p);
        return;
    }
    *static_cast<void**>(p) = s.heads[c];
    s.heads[c] = p;
    s.cached_bytes += size;
    QUANDREL_BLOCK_POISON(p, size);
}

}  // namespace block_cache

template <class T>
struct BlockAllocator {
    using value_type = T;

    BlockAllocator() noexcept = default;
    template <class U>
    BlockAllocator(const BlockAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(block_cache::allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { block_cache::deallocate(p, n * sizeof(T)); }

    template <class U>
    friend bool operator==(const BlockAllocator&, const BlockAllocator<U>&) noexcept {
        return true;
    }
};

}  // namespace quandrel::json

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "exchange/json/block_cache.hpp"
#include "exchange/json/value.hpp"

namespace json = quandrel::json;
namespace cache = quandrel::json::block_cache;

namespace {

// Every size is served by a block at least that large, also when the block comes back from the
// cache (under the address sanitizer, a short block fails the fill).
TEST(JsonBlockCache, EverySizeGetsAWholeBlock) {
    for (int round = 0; round < 2; ++round) {
        for (std::size_t bytes = 1; bytes <= json::kLargestCachedBlock + 64; ++bytes) {
            void* p = cache::allocate(bytes);
            std::memset(p, 0xA5, bytes);
            cache::deallocate(p, bytes);
        }
    }
    for (std::size_t c = 0; c + 1 < cache::kClasses; ++c) {
        EXPECT_LT(cache::class_size(c), cache::class_size(c + 1)) << c;
        EXPECT_EQ(cache::class_of(cache::class_size(c)), c) << c;
        EXPECT_EQ(cache::class_of(cache::class_size(c) + 1), c + 1) << c;
    }
    EXPECT_EQ(cache::class_size(cache::kClasses - 1), json::kLargestCachedBlock);
}

// A thread keeps at most its limit, however much it frees.
TEST(JsonBlockCache, CachedBytesStayWithinTheLimit) {
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < 3 * json::kBlockCacheBytes / 1024; ++i) blocks.push_back(cache::allocate(1024));
    for (void* p : blocks) cache::deallocate(p, 1024);
    EXPECT_LE(cache::state.cached_bytes, json::kBlockCacheBytes);
    EXPECT_GT(cache::state.cached_bytes, json::kBlockCacheBytes / 2);
    // Taken out again and handed to the heap: the cache is as small as before for the next test.
    for (void*& p : blocks) p = cache::allocate(1024);
    for (void* p : blocks) ::operator delete(p);
    EXPECT_LT(cache::state.cached_bytes, json::kBlockCacheBytes / 2);
}

// Values parsed on one thread and dropped on others: the blocks join the other threads' caches,
// which go back to the heap when those threads end (the leak checker sees any that do not).
TEST(JsonBlockCache, BlocksFreedOnOtherThreadsAreReleasedWithThem) {
    const std::string text = R"({"a":[1,2,{"b":[3,4,5]}],"c":{"d":"e","f":[{},[]]}})";
    for (int round = 0; round < 4; ++round) {
        std::vector<json::Value> values;
        for (int i = 0; i < 50; ++i) values.push_back(*json::Value::parse(text));
        std::thread t([moved = std::move(values), &text]() mutable {
            moved.clear();
            // Blocks cached on this thread serve its next document.
            auto again = json::Value::parse(text);
            ASSERT_TRUE(again.ok());
            EXPECT_EQ(again->to_json(), text);
        });
        t.join();
    }
}

#if defined(__SANITIZE_ADDRESS__)
// A cached block stays poisoned, so a read through a dangling element is still reported.
TEST(JsonBlockCache, CachedBlocksArePoisoned) {
    const char* data;
    {
        json::Array a(8, json::Value(1));
        data = reinterpret_cast<const char*>(a.data());
        EXPECT_FALSE(__asan_address_is_poisoned(data + sizeof(void*)));
    }
    EXPECT_TRUE(__asan_address_is_poisoned(data + sizeof(void*)));
    json::Array b(8, json::Value(2));
    EXPECT_EQ(reinterpret_cast<const char*>(b.data()), data);  // taken again from the cache
    EXPECT_FALSE(__asan_address_is_poisoned(data + sizeof(void*)));
}
#endif

}  // namespace

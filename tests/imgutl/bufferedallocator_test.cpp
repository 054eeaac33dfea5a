/* The pools of an extraction result: kernel calls per chunk, LIFO reuse,
   a failed block allocation retried on the same chunk. Internal: links the
   library's objects. */
#define ZZV_MODULE "bufferedallocator_test"

#include <gtest/gtest.h>

#include "bufferedallocator.h"
#include "zzv_test.h"

namespace {

// Checks how the element pool grows, reuses and gives back memory, and how node lists draw on it.
// A pool is set up first, hands out elements of one size from chunks of 1024, and ends with a
// reset that frees the chunks. The tests read the pool's own fields next to the kernel's
// allocation count, so they depend on when each field is updated, also after a failed allocation.
TEST(BufferedAllocator, TwoKernelCallsPer1024Elements) {
    zt::LeakCheck leaks;
    zzv::BufferedAllocator pool;
    zzv::PoolSetUp(&pool);
    KrnDebugFailAllocation(0, 0);
    ASSERT_NE(zzv::PoolAllocate(&pool, 21), nullptr);
    // One call is for the chunk header and one for the block of elements; the next 1023 elements
    // need none.
    EXPECT_EQ(KrnDebugAllocationCount(), 2);
    for (int i = 2; i <= 1024; ++i) ASSERT_NE(zzv::PoolAllocate(&pool, 21), nullptr);
    EXPECT_EQ(KrnDebugAllocationCount(), 2);
    EXPECT_EQ(pool.capacity, 1024u);
    ASSERT_NE(zzv::PoolAllocate(&pool, 21), nullptr);
    EXPECT_EQ(KrnDebugAllocationCount(), 4);
    EXPECT_EQ(pool.capacity, 2048u);
    EXPECT_EQ(pool.live, 1025u);
    zzv::PoolReset(&pool);
    EXPECT_EQ(pool.chunks, nullptr);
    // A pool without chunks carries the count of a full chunk, not 0.
    EXPECT_EQ(pool.usedInChunk, 1024u);
    zzv::PoolReset(&pool); /* no chunks: only the fields */
    EXPECT_NO_LEAKS(leaks);
}

TEST(BufferedAllocator, FreedElementsComeBackLastFirst) {
    zzv::BufferedAllocator pool;
    zzv::PoolSetUp(&pool);
    void *a = zzv::PoolAllocate(&pool, 37);
    void *b = zzv::PoolAllocate(&pool, 37);
    EXPECT_EQ(static_cast<uint8_t *>(b) - static_cast<uint8_t *>(a), 37); /* packed, no rounding */
    zzv::PoolFree(&pool, a);
    zzv::PoolFree(&pool, b);
    EXPECT_EQ(pool.live, 0u);
    EXPECT_EQ(zzv::PoolAllocate(&pool, 37), b);
    EXPECT_EQ(zzv::PoolAllocate(&pool, 37), a);
    zzv::PoolReset(&pool);
}

TEST(BufferedAllocator, FailedBlockIsRetriedOnTheSameChunk) {
    zt::LeakCheck leaks;
    zzv::BufferedAllocator pool;
    zzv::PoolSetUp(&pool);
    {
        zt::FailAllocation fail(2); /* the block, after the chunk header */
        EXPECT_EQ(zzv::PoolAllocate(&pool, 72), nullptr);
    }
    // The failed attempt has already counted its chunk, so the retry must not add another 1024.
    EXPECT_EQ(pool.capacity, 1024u);
    ASSERT_NE(pool.chunks, nullptr);
    zzv::AllocatorChunk *chunk = pool.chunks;
    EXPECT_NE(zzv::PoolAllocate(&pool, 72), nullptr);
    EXPECT_EQ(pool.chunks, chunk);
    EXPECT_EQ(chunk->next, nullptr);
    EXPECT_EQ(pool.capacity, 1024u);
    zzv::PoolReset(&pool);
    EXPECT_NO_LEAKS(leaks);
}

TEST(BufferedAllocator, NodeListsTakeAndReturnNodes) {
    zzv::BufferedAllocator pool;
    zzv::PoolSetUp(&pool);
    zzv::NodeList list = {nullptr, nullptr, 0, &pool};
    uint32_t v = 7;
    EXPECT_EQ(zzv::NodeAppend(&list, &v), 1);
    EXPECT_EQ(zzv::NodeAppend(&list, nullptr), 1);
    EXPECT_EQ(list.count, 2u);
    EXPECT_EQ(list.first->value, 7u);
    EXPECT_EQ(list.last->prev, list.first);
    // Without a place for the node the call is refused; the live count of 0 after the release
    // shows that it kept no element.
    EXPECT_EQ(zzv::NodeTake(&pool, &v, nullptr), -13);
    zzv::NodeRelease(&list);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(pool.live, 0u);
    zzv::PoolReset(&pool);
}

}  // namespace

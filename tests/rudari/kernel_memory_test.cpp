/* The kernel's tracked memory: live counts and the leak listing, the fault
   hook, overflow refusal, reallocation, shared and global blocks, and
   concurrent use. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "rudari.h"
#include "win32.h"

namespace {

// Runs the leak listing into a 64 KiB buffer and returns the text up to the terminating zero, so
// the result relies on the listing being terminated. Entries beyond the buffer would be cut and
// then not found by a search.
std::string Leaks() {
    std::vector<char> text(1 << 16);
    KrnDebugListLeaks(text.data(), static_cast<uint32_t>(text.size()));
    return text.data();
}

TEST(KernelMemory, LeakListingNamesModuleLineAndSize) {
    // Counts are compared with the value at the start of the test, not with zero, so blocks that
    // were already live do not disturb the result.
    const int32_t before = KrnDebugLiveBlocks();
    void *a = KrnAlloc(3, 7, 123, "leaky_utl");
    void *b = KrnAllocShared(1, 40, 77, "shared_utl");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(KrnDebugLiveBlocks(), before + 2);
    const std::string text = Leaks();
    // The listed size is the product of count and size: 3 * 7 = 21 here, 1 * 40 = 40 below. The
    // newline in the search text pins the end of the number, so 210 would not match.
    EXPECT_NE(text.find("leaky_utl:123 21\n"), std::string::npos) << text;
    EXPECT_NE(text.find("shared_utl:77 40\n"), std::string::npos) << text;

    /* The listing is cut to the buffer and always terminated. */
    char small[8];
    // The fill makes sure that a zero found at small[7] was written by the call. The return value
    // still counts all live blocks, although eight bytes cannot hold even the first of these
    // lines.
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(KrnDebugListLeaks(small, sizeof small), before + 2);
    EXPECT_EQ(small[7], '\0');

    EXPECT_EQ(KrnFree(a, 1, "leaky_utl"), 1);
    EXPECT_EQ(KrnFreeShared(b, 1, "shared_utl"), 1);
    EXPECT_EQ(KrnDebugLiveBlocks(), before);
    EXPECT_EQ(Leaks().find("leaky_utl"), std::string::npos);
}

TEST(KernelMemory, BlocksAreAlignedAndZeroedOnlyWhenAsked) {
    std::vector<void *> blocks;
    // Sizes run 1, 4, 7 up to 67. The blocks stay allocated until the loop has ended, so each
    // alignment check sees a different address instead of one block handed out again.
    for (uint32_t size = 1; size < 70; size += 3) {
        auto *z = static_cast<uint8_t *>(KrnAllocZeroed(size, 1, __LINE__, "t"));
        ASSERT_NE(z, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(z) % 16, 0u);
        for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(z[i], 0) << size;
        blocks.push_back(z);
    }
    for (void *p : blocks) EXPECT_EQ(KrnFree(p, __LINE__, "t"), 1);
}

/* Large blocks are reused after a free: a zeroed one must still come back
   zeroed, and every size between the reuse limits must be whole. */
TEST(KernelMemory, ReusedLargeBlocksAreZeroedAndWhole) {
    const int32_t before = KrnDebugLiveBlocks();
    for (uint32_t size : {300u * 1024u, 1u << 20, 3u << 20}) {
        auto *dirty = static_cast<uint8_t *>(KrnAlloc(size, 1, __LINE__, "t"));
        ASSERT_NE(dirty, nullptr);
        // Leaves a non-zero pattern in the block before it is freed, so that a recycled block
        // returned without clearing would show up in the zero check below.
        std::memset(dirty, 0xA5, size);
        EXPECT_EQ(KrnFree(dirty, __LINE__, "t"), 1);
        // The second request is a third smaller, for example 307200 - 102400 = 204800 bytes, so a
        // freed block may also serve a size it was not made for.
        for (uint32_t again : {size, size - size / 3}) {
            auto *z = static_cast<uint8_t *>(KrnAllocZeroed(again, 1, __LINE__, "t"));
            ASSERT_NE(z, nullptr);
            bool zero = true;
            for (uint32_t i = 0; i < again; ++i) zero = zero && z[i] == 0;
            EXPECT_TRUE(zero) << size << " " << again;
            // Touches the last requested byte, which must be writable even when the block came
            // from an earlier allocation.
            z[again - 1] = 1;
            EXPECT_EQ(KrnFree(z, __LINE__, "t"), 1);
        }
    }
    EXPECT_EQ(KrnDebugLiveBlocks(), before);
}

TEST(KernelMemory, OverflowingCountTimesSizeGivesNull) {
    const int32_t before = KrnDebugLiveBlocks();
    // Each product exceeds 32 bits. Wrapped, they would be 0, 0xFFFFFFFE, 2 and 0; the third is
    // the treacherous one, because 3 * 0x55555556 = 0x100000002 would pass as a request for two
    // bytes.
    const struct {
        uint32_t count, size;
    } cases[] = {{0x10000u, 0x10000u}, {0xFFFFFFFFu, 2u}, {3u, 0x55555556u}, {0x80000000u, 0x80000000u}};
    for (const auto &c : cases) {
        EXPECT_EQ(KrnAlloc(c.count, c.size, __LINE__, "t"), nullptr);
        EXPECT_EQ(KrnAllocZeroed(c.count, c.size, __LINE__, "t"), nullptr);
        EXPECT_EQ(KrnAllocShared(c.count, c.size, __LINE__, "t"), nullptr);
    }
    EXPECT_EQ(KrnDebugLiveBlocks(), before);
}

TEST(KernelMemory, FailsTheNthAllocationOnceOrFromThereOn) {
    // With 0 as second argument only the third allocation fails. Plain, shared, zeroed and global
    // allocations share one counter, so c is the one refused and d succeeds again.
    KrnDebugFailAllocation(3, 0);
    void *a = KrnAlloc(1, 8, __LINE__, "t");
    void *b = KrnAllocShared(1, 8, __LINE__, "t");
    void *c = KrnAllocZeroed(1, 8, __LINE__, "t");
    HGLOBAL d = KrnGlobalAlloc(0, 8, __LINE__, "t");
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);
    // The refused attempt is counted too: three successes and one failure make 4.
    EXPECT_EQ(KrnDebugAllocationCount(), 4);

    // Setting the hook again restarts the count, and 1 as second argument makes everything from
    // the second allocation on fail. The reallocation is number 2, so it counts like an
    // allocation.
    KrnDebugFailAllocation(2, 1);
    void *e = KrnAlloc(1, 8, __LINE__, "t");
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(KrnRealloc(e, 8, 16, __LINE__, "t"), nullptr);
    EXPECT_EQ(KrnGlobalAlloc(0, 8, __LINE__, "t"), nullptr);
    EXPECT_EQ(KrnAlloc(1, 1, __LINE__, "t"), nullptr);
    EXPECT_EQ(KrnDebugAllocationCount(), 4);

    /* Off again: the count restarts and allocations succeed. */
    KrnDebugFailAllocation(0, 0);
    EXPECT_EQ(KrnDebugAllocationCount(), 0);
    void *f = KrnAlloc(1, 1, __LINE__, "t");
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(KrnDebugAllocationCount(), 1);
    // e is freed here because the failed reallocation left it allocated; c was never obtained and
    // is left out.
    for (void *p : {a, b, e, f}) EXPECT_EQ(KrnFree(p, __LINE__, "t"), 1);
    EXPECT_EQ(KrnGlobalFree(d, __LINE__, "t"), 1);
}

TEST(KernelMemory, ReallocKeepsContentsAndTheOldBlockOnFailure) {
    const int32_t before = KrnDebugLiveBlocks();
    // A null block with old size 0 makes the reallocation act as a plain allocation.
    auto *p = static_cast<uint8_t *>(KrnRealloc(nullptr, 0, 10, __LINE__, "t"));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 10; ++i) p[i] = static_cast<uint8_t>(i + 1);
    auto *q = static_cast<uint8_t *>(KrnRealloc(p, 10, 1000, __LINE__, "t"));
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(q[i], i + 1);
    KrnDebugFailAllocation(1, 0);
    // On failure the caller still owns q. Its contents are read again below, after the hook has
    // been switched off.
    EXPECT_EQ(KrnRealloc(q, 1000, 2000, __LINE__, "t"), nullptr);
    KrnDebugFailAllocation(0, 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(q[i], i + 1);
    /* Shrinking keeps the first bytes. */
    auto *r = static_cast<uint8_t *>(KrnReallocShared(q, 1000, 4, __LINE__, "t"));
    // The block came from the unshared functions and is accepted by the shared ones. The fourth
    // byte was filled with 3 + 1 = 4, and three successful reallocations leave just one live
    // block.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[3], 4);
    EXPECT_EQ(KrnDebugLiveBlocks(), before + 1);
    EXPECT_EQ(KrnFreeShared(r, __LINE__, "t"), 1);
    EXPECT_EQ(KrnDebugLiveBlocks(), before);
}

TEST(KernelMemory, UnknownAndFreedPointersAreRefused) {
    int local = 0;
    EXPECT_LT(KrnFree(nullptr, __LINE__, "t"), 0);
    EXPECT_LT(KrnFree(&local, __LINE__, "t"), 0);
    void *p = KrnAlloc(1, 4, __LINE__, "t");
    EXPECT_EQ(KrnFree(p, __LINE__, "t"), 1);
    // Nothing is allocated between the two calls, so the address cannot have been given out again
    // and the second free must be refused.
    EXPECT_LT(KrnFree(p, __LINE__, "t"), 0);
    EXPECT_EQ(KrnRealloc(&local, 4, 8, __LINE__, "t"), nullptr);
    EXPECT_LT(KrnGlobalFree(&local, __LINE__, "t"), 0);
    EXPECT_EQ(W32_GlobalLock(&local), nullptr);
    /* Pixel storage and global data belong to their bitmap and handle. */
    BitmapHandle b{};
    ASSERT_EQ(KrnCreateBitmap(&b, 216, 0, 4, 4, 24, 1, nullptr, 1, 0, nullptr), 1);
    // A negative result means nothing was released: the bitmap still owns its pixels, and
    // KrnFreeBitmap at the end must succeed.
    EXPECT_LT(KrnFree(b.KrnData, __LINE__, "t"), 0);
    EXPECT_EQ(KrnRealloc(b.KrnData, 16, 32, __LINE__, "t"), nullptr);
    HGLOBAL h = KrnGlobalAlloc(0, 8, __LINE__, "t");
    EXPECT_LT(KrnFree(W32_GlobalLock(h), __LINE__, "t"), 0);
    W32_GlobalUnlock(h);
    EXPECT_EQ(KrnGlobalFree(h, __LINE__, "t"), 1);
    EXPECT_EQ(KrnFreeBitmap(&b), 1);
}

TEST(KernelMemory, UntrackedSharedBlockLeavesTheCountButStaysValid) {
    const int32_t before = KrnDebugLiveBlocks();
    auto *p = static_cast<uint32_t *>(KrnAllocShared(4, 4, __LINE__, "handed_out"));
    ASSERT_NE(p, nullptr);
    // Untracking lowers the live count at once. The later free still returns 1 but must not lower
    // the count a second time, hence the same expected value after both.
    EXPECT_EQ(KrnUntrackBlock(1, p), 1);
    EXPECT_EQ(KrnDebugLiveBlocks(), before);
    EXPECT_EQ(Leaks().find("handed_out"), std::string::npos);
    p[3] = 42;
    EXPECT_EQ(KrnUntrackBlock(2, p), ZZV_ERR_PARAMETER);
    EXPECT_EQ(KrnFreeShared(p, __LINE__, "t"), 1);
    EXPECT_EQ(KrnDebugLiveBlocks(), before);
}

TEST(KernelMemory, GlobalBlocksLockReallocAndZeroFill) {
    const int32_t before = KrnDebugLiveBlocks();
    HGLOBAL h = KrnGlobalAlloc(0x40, 12, __LINE__, "chains");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(KrnDebugLiveBlocks(), before + 1);
    auto *p = static_cast<uint8_t *>(W32_GlobalLock(h));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(p[i], 0);
    p[11] = 9;
    // The unlock returns the number of locks still held: 0 after a single lock, and 1 then 0
    // further down where the handle is locked twice.
    EXPECT_EQ(W32_GlobalUnlock(h), 0);
    /* The handle is kept; the grown part is zero-filled with 0x40. */
    EXPECT_EQ(KrnGlobalRealloc(h, 24, 0x42, __LINE__, "chains"), h);
    // The data is locked anew because the earlier pointer belongs to a lock already released, and
    // growing the block may have moved it.
    p = static_cast<uint8_t *>(W32_GlobalLock(h));
    EXPECT_EQ(p[11], 9);
    for (int i = 12; i < 24; ++i) EXPECT_EQ(p[i], 0);
    EXPECT_NE(W32_GlobalLock(h), nullptr);
    EXPECT_EQ(W32_GlobalUnlock(h), 1);
    EXPECT_EQ(W32_GlobalUnlock(h), 0);
    EXPECT_EQ(KrnDebugLiveBlocks(), before + 1);
    EXPECT_EQ(KrnGlobalFree(h, __LINE__, "chains"), 1);
    EXPECT_EQ(KrnDebugLiveBlocks(), before);
}

TEST(KernelMemory, ConcurrentAllocationsKeepTheCount) {
    const int32_t before = KrnDebugLiveBlocks();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value, since the loop changes it while the threads run. It also varies
        // the size of the plain blocks from 16 to 23 bytes.
        threads.emplace_back([t] {
            std::vector<void *> mine;
            for (int i = 0; i < 2000; ++i) {
                mine.push_back(i % 2 ? KrnAlloc(1, 16 + t, __LINE__, "mt") : KrnAllocShared(2, 8, __LINE__, "mt"));
                // Freeing every third block at once mixes frees with allocations across the
                // threads; the rest are freed when the thread ends.
                if (i % 3 == 0) {
                    KrnFree(mine.back(), __LINE__, "mt");
                    mine.pop_back();
                }
            }
            for (void *p : mine) KrnFree(p, __LINE__, "mt");
        });
    }
    // The count is read only after all threads have ended, otherwise blocks still in use would be
    // included.
    for (auto &th : threads) th.join();
    EXPECT_EQ(KrnDebugLiveBlocks(), before);
}

TEST(KernelMemory, RegisteredModuleIsRemembered) {
    // Static, so that the address the kernel keeps stays valid after the test has returned.
    static int marker;
    EXPECT_EQ(KrnRegisterModule(&marker), 1);
    EXPECT_EQ(KrnDebugRegisteredModule(), &marker);
}

}  // namespace

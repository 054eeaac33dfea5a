/* The shared scope guards and the descriptor-check helper every worker uses. */
#define ZZV_MODULE "imgproc_guards_test"
#include "zzv_internal.h"

#include "zzv_test.h"

namespace {

using zt::Fmt;

TEST(Guards, BlocksAndContextsAreGivenBack) {
    zt::Bitmap b(6, 4, Fmt(24, 1));
    // Opened after the bitmap, which is still alive at the check, so only memory taken by the
    // guards in the inner scope can count as leaked.
    zt::LeakCheck leaks;
    {
        zzv::KrnBlock<uint32_t> block;
        ASSERT_TRUE(ZZV_BLOCK_ALLOC_ZEROED(block, 10));
        // Index 9 is the last of the ten elements, so the zeroing has to reach the end of the
        // block.
        EXPECT_EQ(block[9], 0u);
        zzv::KrnBlock<uint32_t> none;
        // 0x40000001 elements of 4 bytes are 0x100000004 bytes, which 32 bits would cut down to 4.
        EXPECT_FALSE(ZZV_BLOCK_ALLOC(none, 0x40000001u)); /* count x size overflows */
        zzv::ContextScope ctx;
        ASSERT_EQ(V_ImageProcessInit(b.get(), ctx.out(), 0x2), 1);
        EXPECT_EQ(b->KrnAccessCount, 1u);
    }
    EXPECT_EQ(b->KrnAccessCount, 0u);
    EXPECT_NO_LEAKS(leaks);

    zzv::ContextScope early;
    ASSERT_EQ(V_ImageProcessInit(b.get(), early.out(), 0x2), 1);
    // An explicit term passes on the result, empties the guard and releases the bitmap access at
    // once, without waiting for the scope to end.
    EXPECT_EQ(early.term(), 1);
    EXPECT_EQ(early.get(), nullptr);
    EXPECT_EQ(b->KrnAccessCount, 0u);
}

TEST(Guards, StatusSuspendedRestoresTheCallback) {
    zt::StatusRecorder rec;
    StatusCallback mine = KrnGetStatusCallback(nullptr);
    {
        zzv::StatusSuspended quiet;
        EXPECT_EQ(KrnGetStatusCallback(nullptr), nullptr);
        EXPECT_EQ(quiet.callback(), mine);
        // Runs while no callback is installed, so the recorder must still show zero calls at the
        // end.
        EXPECT_EQ(V_NoProcessingNeeded(), 1);
    }
    EXPECT_EQ(KrnGetStatusCallback(nullptr), mine);
    EXPECT_EQ(rec.calls(), 0);
}

TEST(Guards, RegionSavedPutsTheRegionBack) {
    zt::Bitmap b(12, 8, Fmt(8, 2));
    b.setRegionEllipse(1, 1, 11, 7);
    std::vector<uint8_t> mask = b.regionMask();
    zt::LeakCheck leaks;
    {
        zzv::RegionSaved saved;
        ASSERT_EQ(saved.save(b.get()), 1);
        EXPECT_TRUE(saved.active());
        // Saving also takes the region off the bitmap; the guard's destructor puts it back.
        EXPECT_EQ(DisBitmapHasRgn(b.get()), 0);
    }
    EXPECT_EQ(b.regionMask(), mask);
    EXPECT_NO_LEAKS(leaks);

    zt::Bitmap plain(4, 4, Fmt(8, 2));
    zzv::RegionSaved nothing;
    // A bitmap without a region is a success, but the guard stays inactive and has nothing to
    // restore.
    EXPECT_EQ(nothing.save(plain.get()), 1);
    EXPECT_FALSE(nothing.active());
}

TEST(Guards, PerspectiveScopeTurnsBack) {
    zt::Format f = Fmt(8, 2);
    f.orientation = 6;
    // Unequal sides and random content make an incomplete turn back show in the raw bytes.
    zt::Bitmap b(5, 3, f);
    b.randomize(3);
    std::vector<uint8_t> before = b.raw();
    {
        zzv::PerspectiveScope top;
        ASSERT_EQ(top.turn(b.get()), 1);
        EXPECT_EQ(b->Orientation, 1);
    }
    EXPECT_EQ(b->Orientation, 6);
    EXPECT_EQ(b.raw(), before);
}

TEST(Guards, DescriptorChecksInOrder) {
    zt::Bitmap b(4, 4, Fmt(32, 2));
    EXPECT_EQ(zzv::CheckBitmap(nullptr), -2);
    EXPECT_EQ(zzv::CheckBitmap(nullptr, zzv::kNullIs814), -814);
    // 32 bits with order 2 is refused by default; kSkipGray32 lifts just that check.
    EXPECT_EQ(zzv::CheckBitmap(b.get()), -1364);
    EXPECT_EQ(zzv::CheckBitmap(b.get(), zzv::kSkipGray32), 1);
    b->StructSize = 200;
    EXPECT_EQ(zzv::CheckBitmap(b.get()), -789); /* before the gray-32 check */
    b->Flags &= ~ZZV_FLAG_ALLOCATED;
    EXPECT_EQ(zzv::CheckBitmap(b.get()), -2); /* before the size check */
    EXPECT_EQ(zzv::CheckBitmap(b.get(), zzv::kNoPixelsIs144), -144);
    b->Flags |= ZZV_FLAG_ALLOCATED;
    b->StructSize = 216;
    // Order 1 takes the bitmap out of the gray-32 case, so the signed flag alone decides the next
    // two results.
    b->ColorOrder = 1;
    b->Flags |= ZZV_FLAG_SIGNED;
    EXPECT_EQ(zzv::CheckBitmap(b.get()), 1);
    EXPECT_EQ(zzv::CheckBitmap(b.get(), zzv::kRejectSigned), -1360);
    b->Flags &= ~ZZV_FLAG_SIGNED;
}

}  // namespace

/* Bitmap combine: every operation and modifier on 8- and 16-bit data against
   a per-pixel reference, rectangles and offsets, channel mode, the fast copy
   and its bounds, regions, shared pixel data, signed data, the kernel's
   combine, refused arguments, faults and cancellation. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "zuzivozod/combine.h"
#include "zzv_test.h"

namespace {

using zt::Fmt;

// Applies one modifier to a sample: 1 inverts it within 0..max, 2 replaces it with 0, 3 replaces
// it with max, and other values pass it through. With max 255 and modifier 1, 200 becomes 55.
// Expected() runs both operands through this before it applies the operation.
uint32_t Mod(uint32_t v, uint32_t mod, uint32_t max) {
    switch (mod) {
    case 1: return max - v;
    case 2: return 0;
    case 3: return max;
    default: return v;
    }
}

/* The documented result of one sample pair. 8-bit operations 0x500 and
   0x800 take the destination modifier on the source value and the source
   modifier on the destination value. */
uint32_t Expected(uint32_t d, uint32_t s, uint32_t flags, uint32_t max) {
    // The flags hold one value per four bits, from the lowest: source modifier, destination
    // modifier, operation, result modifier. 0x1400 therefore reads as operation 4 on unmodified
    // operands with the result inverted.
    const uint32_t sm = flags & 15, dm = (flags >> 4) & 15, op = (flags >> 8) & 15, rm = (flags >> 12) & 15;
    // Result modifiers 2 and 3 replace the result with a constant, so the operands and the
    // operation no longer matter.
    if (rm == 2) return 0;
    if (rm == 3) return max;
    const bool swap = max == 255 && (op == 5 || op == 8);
    // With flags 0x501 and max 255 the source modifier 1 lands on the destination: D becomes 255 -
    // d while S stays s. With max 65535 the same flags invert s instead.
    const uint64_t D = swap ? Mod(d, sm, max) : Mod(d, dm, max);
    const uint64_t S = swap ? Mod(s, dm, max) : Mod(s, sm, max);
    uint64_t r = 0;
    switch (op) {
    case 0: r = D & S; break;
    case 1: r = D | S; break;
    case 2: r = D ^ S; break;
    case 3: r = std::min<uint64_t>(D + S, max); break;
    // The operands are unsigned, so a plain D - S would wrap when S is larger; the comparison
    // makes the result stop at 0.
    case 4: r = D > S ? D - S : 0; break;
    case 5: r = S > D ? S - D : 0; break;
    case 6: r = D * S / max; break;
    // A zero divisor gives max, even for 0 / 0. Other quotients are scaled by max and capped: 200
    // over 50 at 8 bits is 200 * 255 / 50 = 1020, stored as 255.
    case 7: r = S == 0 ? max : std::min<uint64_t>(D * max / S, max); break;
    case 8: r = D == 0 ? max : std::min<uint64_t>(S * max / D, max); break;
    case 9: r = (D + S) / 2; break;
    case 10: r = std::min(D, S); break;
    case 11: r = std::max(D, S); break;
    default: r = D > S ? D - S : S - D; break;
    }
    // r cannot exceed max for samples within range, so the inversion cannot go below 0.
    return static_cast<uint32_t>(rm == 1 ? max - r : r);
}

// Fixed numbers that do not depend on Expected(), so an error shared by the reference and the
// library would still show here.
TEST(Combine, DocumentedExamples) {
    zt::Bitmap d(2, 1, Fmt(8, 2)), s(2, 1, Fmt(8, 2));
    d.write({200, 200});
    s.write({50, 0});
    // Destination minus source, then inverted: 200 - 50 = 150 gives 105, and 200 - 0 = 200 gives
    // 55.
    ASSERT_EQ(V_IntCombineBitmap(d.get(), 0, 0, 2, 1, s.get(), 0, 0, 0x400 | 0x1000), 1);
    EXPECT_EQ(d.read(), (std::vector<int32_t>{105, 55}));
    d.write({200, 200});
    ASSERT_EQ(V_IntCombineBitmap(d.get(), 0, 0, 2, 1, s.get(), 0, 0, 0x700), 1);
    // The source sample here is 0, so this checks the zero divisor; the 16-bit case below expects
    // 65535 for the same situation.
    EXPECT_EQ(d.at(1, 0), 255);
    zt::Bitmap d16(1, 1, Fmt(16, 2)), s16(1, 1, Fmt(16, 2));
    d16.write({1234});
    ASSERT_EQ(V_IntCombineBitmap(d16.get(), 0, 0, 1, 1, s16.get(), 0, 0, 0x700), 1);
    EXPECT_EQ(d16.at(0, 0), 65535);
    /* 0x500 is source - destination. */
    d.write({50, 200});
    s.write({200, 50});
    ASSERT_EQ(V_IntCombineBitmap(d.get(), 0, 0, 2, 1, s.get(), 0, 0, 0x500), 1);
    // 200 - 50 = 150 for the first pixel; 50 - 200 would be negative and stops at 0 for the
    // second.
    EXPECT_EQ(d.read(), (std::vector<int32_t>{150, 0}));
}

struct DepthCase {
    const char *name;
    zt::Format format;
    uint32_t max;
};

// Runs the 13 operations with every mix of the modifiers 0 to 3 for source, destination and
// result, at both gray depths, and compares each pixel with Expected().
TEST(Combine, EveryOperationAndModifierMatchesReference) {
    const DepthCase depths[] = {{"gray8", Fmt(8, 2), 255}, {"gray16", Fmt(16, 2), 65535}};
    for (const DepthCase &dc : depths) {
        zt::Bitmap src(7, 3, dc.format);
        src.randomize(2);
        std::vector<int32_t> sv = src.read();
        sv[0] = 0; /* division by a zero operand */
        src.write(sv);
        zt::Bitmap dst(7, 3, dc.format);
        dst.randomize(1);
        std::vector<int32_t> dv0 = dst.read();
        // Operation 8 divides by the destination, so it needs a zero there just as operation 7
        // needs one in the source. Using another index keeps the two zeros in separate pixels.
        dv0[1] = 0;
        for (uint32_t op = 0; op <= 12; ++op)
            for (uint32_t mods = 0; mods < 64; ++mods) {
                // Spreads the six bits of mods over the three modifier fields, two bits each. For
                // mods 25 (binary 011001) the source gets 1, the destination 2 and the result 1,
                // so operation 0 runs with flags 0x1021.
                const uint32_t flags = (op << 8) | (mods & 3) | ((mods >> 2 & 3) << 4) | ((mods >> 4 & 3) << 12);
                SCOPED_TRACE(testing::Message() << dc.name << " flags 0x" << std::hex << flags);
                // The combine writes into its destination, so the starting samples are put back
                // before each flag value; otherwise Expected() would be fed operands the library
                // did not see.
                dst.write(dv0);
                ASSERT_EQ(V_IntCombineBitmapNoInc(dst.get(), 0, 0, 7, 3, src.get(), 0, 0, flags), 1);
                std::vector<int32_t> got = dst.read();
                for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_EQ(static_cast<uint32_t>(got[i]), Expected(dv0[i], sv[i], flags, dc.max)) << i;
            }
    }
}

// Compares the pasted area with a clipping calculation done here by hand. Pixels outside that area
// must keep their earlier values, so a paste that is too large fails as well as one that is
// misplaced.
TEST(Combine, RectanglesAndOffsets) {
    struct {
        int32_t x, y, w, h, sx, sy;
    } cases[] = {
        {2, 1, 3, 2, 0, 0},    {0, 0, 9, 9, 1, 2},   {-2, 1, 4, 3, 0, 0}, {1, -1, 3, 3, 2, 0},
        {-1, -1, 3, 3, -3, 0}, {5, 3, 10, 10, 0, 0}, {8, 0, 2, 2, 0, 0},  {0, 0, 3, 3, 7, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h << " from " << c.sx << ","
                                        << c.sy);
        zt::Bitmap d(8, 5, Fmt(8, 2)), s(6, 4, Fmt(8, 2));
        d.randomize(3);
        s.randomize(4);
        const std::vector<int32_t> before = d.read();
        // 0x320 is a plain paste: destination modifier 2 turns the old value into 0, and the sum 0
        // + s is the source sample.
        ASSERT_EQ(V_IntCombineBitmap(d.get(), c.x, c.y, c.w, c.h, s.get(), c.sx, c.sy, 0x320), 1);
        /* The documented clipping: negative starts move both rectangles. */
        int32_t x = c.x, y = c.y, sx = c.sx, sy = c.sy;
        // The end positions come from the starts as given, before any shift below. For x = -2 and
        // w = 4 the destination ends at 2; computing it after x moved to 0 would give 4 and paste
        // two columns too many.
        int32_t ex = std::min(c.x + c.w, 8), ey = std::min(c.y + c.h, 5);
        int32_t sex = std::min(c.sx + c.w, 6), sey = std::min(c.sy + c.h, 4);
        // The smaller start is brought to 0 and the other moves by the same amount, so pixels stay
        // paired. x = -2 with sx = 0 becomes x = 0, sx = 2; x = -1 with sx = -3 becomes x = 2, sx
        // = 0.
        if (x < 0 || sx < 0) {
            if (x < sx) {
                sx -= x;
                x = 0;
            } else {
                x -= sx;
                sx = 0;
            }
        }
        if (y < 0 || sy < 0) {
            if (y < sy) {
                sy -= y;
                y = 0;
            } else {
                y -= sy;
                sy = 0;
            }
        }
        x = std::min(x, 8);
        y = std::min(y, 5);
        // The width is the smaller of what is left on either side. It may be zero or negative, as
        // with sx = 7 in a source 6 wide, where 6 - 7 = -1; the test for in below then holds for
        // no pixel, and the whole destination must be unchanged.
        const int32_t w = std::min(ex - x, sex - sx), h = std::min(ey - y, sey - sy);
        for (int32_t yy = 0; yy < 5; ++yy)
            for (int32_t xx = 0; xx < 8; ++xx) {
                const bool in = xx >= x && xx < x + w && yy >= y && yy < y + h;
                const int32_t want = in ? s.at(xx - x + sx, yy - y + sy) : before[yy * 8 + xx];
                EXPECT_EQ(d.at(xx, yy), want) << xx << "," << yy;
            }
    }
    zt::Bitmap d(4, 4, Fmt(8, 2)), s(4, 4, Fmt(8, 2));
    d.randomize(1);
    const std::vector<int32_t> before = d.read();
    // An empty or negative size counts as success and leaves the pixels alone, rather than being
    // refused.
    EXPECT_EQ(V_IntCombineBitmap(d.get(), 0, 0, 0, 4, s.get(), 0, 0, 0x320), 1);
    EXPECT_EQ(V_IntCombineBitmap(d.get(), 0, 0, 4, -1, s.get(), 0, 0, 0x320), 1);
    EXPECT_EQ(d.read(), before);
}

// Checks operations on whole pixels first, then with single channels picked for source,
// destination and result. The expected positions are the same for both colour orders in the list,
// since the samples are compared as read() returns them.
TEST(Combine, ColourFormatsAndChannelMode) {
    for (const zt::Format &f : {Fmt(24, 1), Fmt(24, 0), Fmt(32, 1), Fmt(48, 1)}) {
        const uint32_t max = f.bits == 48 ? 65535 : 255;
        SCOPED_TRACE(f.bits);
        zt::Bitmap d(5, 3, f), s(5, 3, f);
        d.randomize(7);
        s.randomize(8);
        const std::vector<int32_t> dv = d.read(), sv = s.read();
        const int32_t comps = zt::ComponentsOf(f);
        /* All components: minimum with the source inverted. */
        ASSERT_EQ(V_IntCombineBitmap(d.get(), 0, 0, 5, 3, s.get(), 0, 0, 0xA01), 1);
        std::vector<int32_t> got = d.read();
        // Walks pixels by comps but compares the first three components, so any further component
        // of the 32-bit format is left out of this comparison.
        for (size_t p = 0; p < got.size() / comps; ++p)
            for (int32_t c = 0; c < 3; ++c)
                EXPECT_EQ(static_cast<uint32_t>(got[p * comps + c]),
                          Expected(dv[p * comps + c], sv[p * comps + c], 0xA01, max));
        /* Source channel 1 (red), destination channel 1, result channel 3
           (blue, component 0), OR: only the blue component changes. */
        d.write(dv);
        const uint32_t flags = 0x100 | ZZV_CB_SRC_CHANNEL(1) | ZZV_CB_DST_CHANNEL(1) | ZZV_CB_RES_CHANNEL(3);
        ASSERT_EQ(V_IntCombineBitmap(d.get(), 0, 0, 5, 3, s.get(), 0, 0, flags), 1);
        got = d.read();
        for (size_t p = 0; p < got.size() / comps; ++p) {
            // Both operands are the red samples at component 2, although the result goes to
            // component 0. The two checks that follow make sure green and red themselves were not
            // written.
            EXPECT_EQ(got[p * comps + 0], dv[p * comps + 2] | sv[p * comps + 2]);
            EXPECT_EQ(got[p * comps + 1], dv[p * comps + 1]);
            EXPECT_EQ(got[p * comps + 2], dv[p * comps + 2]);
        }
        /* Channel 2 (green) of the destination minus channel 3 (blue) of the
           source into channel 1 (red), result inverted. */
        d.write(dv);
        // Channel n is found at component 3 - n: 1 is at 2, 2 at 1 and 3 at 0. The result is max
        // minus the difference, so where green is 50 and blue is 200 the difference stops at 0 and
        // red becomes max.
        const uint32_t sub = 0x400 | 0x1000 | ZZV_CB_SRC_CHANNEL(3) | ZZV_CB_DST_CHANNEL(2) | ZZV_CB_RES_CHANNEL(1);
        ASSERT_EQ(V_IntCombineBitmap(d.get(), 0, 0, 5, 3, s.get(), 0, 0, sub), 1);
        got = d.read();
        for (size_t p = 0; p < got.size() / comps; ++p) {
            EXPECT_EQ(static_cast<uint32_t>(got[p * comps + 2]),
                      Expected(dv[p * comps + 1], sv[p * comps + 0], 0x1400, max));
            EXPECT_EQ(got[p * comps + 0], dv[p * comps + 0]);
            EXPECT_EQ(got[p * comps + 1], dv[p * comps + 1]);
        }
    }
}

// Pastes the same rectangle with 0x120 and with 0x320. Both clear the destination operand, and 0 |
// s equals 0 + s, so the two bitmaps must end up identical whichever path does the work.
TEST(Combine, FastCopyMatchesTheGeneralPaste) {
    const std::pair<zt::Format, zt::Format> pairs[] = {
        {Fmt(24, 1), Fmt(24, 1)}, {Fmt(24, 0), Fmt(24, 1)}, {Fmt(32, 1), Fmt(24, 0)}, {Fmt(24, 1), Fmt(32, 0)},
        {Fmt(32, 1), Fmt(32, 1)}, {Fmt(32, 0), Fmt(32, 1)}, {Fmt(32, 0), Fmt(24, 0)}};
    for (const auto &pr : pairs) {
        SCOPED_TRACE(testing::Message() << pr.first.bits << "/" << pr.first.order << " <- " << pr.second.bits << "/"
                                        << pr.second.order);
        // a and b are filled from the same seed, so they start out equal and any later difference
        // comes from the paste, inside the rectangle or outside it.
        zt::Bitmap a(9, 6, pr.first), b(9, 6, pr.first), s(7, 5, pr.second);
        a.randomize(1);
        b.randomize(1);
        s.randomize(2);
        ASSERT_EQ(V_IntCombineBitmap(a.get(), 2, 1, 6, 4, s.get(), 1, 0, 0x120), 1);
        ASSERT_EQ(V_IntCombineBitmap(b.get(), 2, 1, 6, 4, s.get(), 1, 0, 0x320), 1);
        /* Fourth bytes included: a 32-bit destination keeps its own. */
        EXPECT_EQ(a.read(), b.read());
        // Comparing the raw storage also catches changed bytes that the samples from read() might
        // not show.
        EXPECT_EQ(a.raw(), b.raw());
    }
}

/* A plain paste between bitmaps stored alike copies stored bytes, and the
   operations without modifiers work on the stored samples; both must give
   what the converting path gives (forced here by a region covering the
   whole destination), keep the row padding and report the same progress. */
TEST(Combine, StoredPathsMatchTheConvertingPath) {
    zt::Format fullRange = Fmt(24, 1);
    fullRange.highBit = 23; /* how the kernel records a colour bitmap's range */
    /* Conventional memory: the stored rows are used directly. */
    const zt::Format formats[] = {Fmt(8, 2),
                                  Fmt(16, 2),
                                  Fmt(24, 0),
                                  Fmt(24, 1),
                                  fullRange,
                                  Fmt(48, 1),
                                  Fmt(8, 2).withConventionalMemory(),
                                  Fmt(16, 2).withConventionalMemory(),
                                  Fmt(24, 0).withConventionalMemory(),
                                  Fmt(48, 1).withConventionalMemory()};
    // Taken by value because guardBytes is changed for each run. Source and destination get
    // different guard sizes, 5 and 3, and both guards are checked after the combine.
    for (zt::Format f : formats) {
        /* Pastes; sum, absolute difference, source minus destination, mean,
           minimum, maximum and an inverted sum. */
        for (uint32_t flags : {0x320u, 0x120u, 0x220u, 0x300u, 0xC00u, 0x500u, 0x900u, 0xA00u, 0xB00u, 0x1300u}) {
            SCOPED_TRACE(testing::Message() << f.bits << "/" << f.order << (f.conventional ? " conventional" : "")
                                            << " flags " << std::hex << flags);
            f.guardBytes = 3;
            zt::Format g = f;
            g.guardBytes = 5;
            zt::Bitmap plain(11, 7, f), regioned(11, 7, f), s(9, 6, g);
            plain.randomize(4);
            regioned.randomize(4);
            s.randomize(5);
            // This region excludes no pixel, so it changes the route taken but not the expected
            // result. Both destinations also share a seed, which makes their contents directly
            // comparable.
            regioned.setRegionRect(0, 0, 11, 7);
            zt::StatusRecorder a;
            ASSERT_EQ(V_IntCombineBitmap(plain.get(), 3, 2, 7, 5, s.get(), 1, 1, flags), 1);
            // Copied before the second recorder and the second combine, so that pa holds the
            // progress of the plain run alone.
            const std::vector<int32_t> pa = a.percents();
            zt::StatusRecorder b;
            ASSERT_EQ(V_IntCombineBitmap(regioned.get(), 3, 2, 7, 5, s.get(), 1, 1, flags), 1);
            EXPECT_EQ(plain.read(), regioned.read());
            /* (The fast copy of 24-bit colour with 0x120 reports nothing.) */
            if (!(f.bits == 24 && flags == 0x120)) EXPECT_EQ(pa, b.percents());
            EXPECT_TRUE(plain.guardsIntact());
            EXPECT_TRUE(s.guardsIntact());
        }
    }
    /* Whole rows, and a cancel from the callback ends the paste. */
    zt::Bitmap d(6, 40, Fmt(16, 2)), s(6, 40, Fmt(16, 2));
    s.randomize(6);
    {
        // The code -7 given to the recorder must come back as the result of the combine, and the
        // callback must not be called again after it has cancelled.
        zt::StatusRecorder cancel(2, -7);
        EXPECT_EQ(V_IntCombineBitmap(d.get(), 0, 0, 6, 40, s.get(), 0, 0, 0x320), -7);
        EXPECT_FALSE(cancel.callsAfterCancel());
    }
    // The cancelled paste may have left some rows written. A full paste replaces every row, so d
    // must equal s no matter how far the first one got.
    ASSERT_EQ(V_IntCombineBitmap(d.get(), 0, 0, 6, 40, s.get(), 0, 0, 0x320), 1);
    EXPECT_EQ(d.read(), s.read());
    {
        zt::StatusRecorder cancel(2, -7);
        // The same cancel check for absolute difference, which computes samples instead of copying
        // them.
        EXPECT_EQ(V_IntCombineBitmap(d.get(), 0, 0, 6, 40, s.get(), 0, 0, 0xC00), -7);
        EXPECT_FALSE(cancel.callsAfterCancel());
    }
}

// The fast copy refuses a rectangle larger than the destination with -13, whereas the 0x320 paste
// clips one. Orientations 5 to 8 swap the sides, so the bitmap stored as 10x6 is seen as 6x10:
// there 6x10 fits and 10x6 does not.
TEST(Combine, FastCopyChecksTheVisibleBounds) {
    struct {
        int32_t orientation, w, h, result;
    } cases[] = {{1, 10, 6, 1}, {1, 6, 10, -13}, {3, 10, 6, 1}, {5, 6, 10, 1},  {5, 10, 6, -13},
                 {6, 6, 10, 1}, {7, 7, 10, -13}, {8, 6, 10, 1}, {8, 6, 11, -13}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << " " << c.w << "x" << c.h);
        zt::Format f = Fmt(24, 1);
        f.orientation = c.orientation;
        // The 12x12 source is larger than every rectangle in the table, so a refusal can come from
        // the destination's bounds alone.
        zt::Bitmap d(10, 6, f), s(12, 12, Fmt(24, 1));
        s.randomize(3);
        EXPECT_EQ(V_IntCombineBitmap(d.get(), 0, 0, c.w, c.h, s.get(), 0, 0, 0x120), c.result);
        // The orientation must be unchanged after a refusal as well as after a successful copy.
        EXPECT_EQ(d->Orientation, c.orientation);
    }
    zt::Bitmap d(4, 4, Fmt(24, 1)), s(4, 4, Fmt(24, 1));
    EXPECT_EQ(V_IntCombineBitmap(d.get(), 0, 0, 4, 4, nullptr, 0, 0, 0x120), -814);
    KrnFreeBitmap(s.get());
    // The handle structure still exists but its pixels have been freed; this gives -144, distinct
    // from the -814 for a null pointer.
    EXPECT_EQ(V_IntCombineBitmap(d.get(), 0, 0, 4, 4, s.get(), 0, 0, 0x120), -144);
}

/* A turned bitmap whose Width claims more than its storage is refused by
   the kernel before that Width sizes any buffer. */
TEST(Combine, TurnedDescriptorBeyondItsPixelsAllocatesNothing) {
    for (auto call : {V_IntCombineBitmap, V_IntCombineBitmapNoInc}) {
        zt::Format f = Fmt(8, 2);
        f.orientation = 2;
        zt::Bitmap d(5, 4, f), s(5, 4, Fmt(8, 2));
        d->Width = 0x7FFFFFF0;
        // Used for its count of attempted allocations. It is created after both bitmaps, so their
        // own allocations are not part of the expected zero.
        zt::FailAllocation counting(0);
        EXPECT_EQ(call(d.get(), 0, 0, 3, 3, s.get(), 0, 0, 0x320), ZZV_ERR_INVALID_BITMAP);
        EXPECT_EQ(counting.attempted(), 0);
        // Puts the real width back before d is destroyed at the end of the iteration, so that its
        // cleanup sees a descriptor that matches the storage.
        d->Width = 5;
    }
}

// Performs one sum on an upright bitmap and on a copy stored with orientation 7, using the same
// coordinates for both. Rectangles refer to the visible image, so after turning the copy back the
// two must match.
TEST(Combine, OrientedBitmapsCombineTheirVisibleImages) {
    zt::Bitmap d(6, 4, Fmt(8, 2)), s(6, 4, Fmt(8, 2));
    d.randomize(1);
    s.randomize(2);
    zt::Bitmap turned(1, 1, Fmt(8, 2));
    // Releases the placeholder pixel first, since the next call fills this handle with the turned
    // copy of d.
    KrnFreeBitmap(turned.get());
    ASSERT_EQ(KrnChangeViewPerspective(turned.get(), d.get(), 216, 7, 0), 1);
    // A sum depends on the old destination sample as well as on the source, so pairing the wrong
    // pixels on either side shows up; a paste would reveal less.
    ASSERT_EQ(V_IntCombineBitmap(d.get(), 1, 1, 3, 2, s.get(), 2, 1, 0x300), 1);
    ASSERT_EQ(V_IntCombineBitmap(turned.get(), 1, 1, 3, 2, s.get(), 2, 1, 0x300), 1);
    EXPECT_EQ(turned->Orientation, 7);
    // With no separate target the bitmap is turned back in place, which lets its samples be
    // compared with d in the same order.
    ASSERT_EQ(KrnChangeViewPerspective(nullptr, turned.get(), 216, 1, 0), 1);
    EXPECT_EQ(turned.read(), d.read());
}

/* A turned source is read from a top-left copy: its stored bytes, the
   unused bits after a packed row's last pixel included, never change. */
TEST(Combine, TurnedSourceIsNeverRestored) {
    for (bool noInc : {false, true}) {
        SCOPED_TRACE(noInc);
        zt::Format f = Fmt(1, 0);
        f.orientation = 8;
        zt::Bitmap d(1, 1, Fmt(8, 2)), s(1, 1, f);
        s->KrnData[0] = 0xFF; /* pixel 1 and seven bits beyond it */
        const std::vector<uint8_t> stored = s.raw();
        auto call = noInc ? V_IntCombineBitmapNoInc : V_IntCombineBitmap;
        // Result modifier 3 in 0x3603 makes the output the maximum whatever the source holds. Even
        // so, the source's bytes and orientation must survive the call.
        EXPECT_EQ(call(d.get(), 0, 0, 1, 1, s.get(), 0, 0, 0x3603), 1);
        EXPECT_EQ(s.raw(), stored);
        EXPECT_EQ(s->Orientation, 8);
    }
}

// Source and destination regions both limit the paste, and neither bitmap may gain, lose or change
// a region through the call.
TEST(Combine, SourceRegionPastesOnlyItsPixels) {
    for (bool dstRegion : {false, true}) {
        SCOPED_TRACE(dstRegion);
        zt::Bitmap d(8, 6, Fmt(8, 2)), s(8, 6, Fmt(8, 2));
        d.randomize(5);
        s.randomize(6);
        s.setRegionEllipse(0, 0, 5, 4);
        if (dstRegion) d.setRegionRect(3, 0, 8, 6);
        // Taken before the call, both as the reference for unchanged regions and to predict the
        // result. Without a region the mask marks every pixel, so the same formula serves both
        // rounds.
        const std::vector<uint8_t> dMask = d.regionMask(), sMask = s.regionMask();
        const std::vector<int32_t> before = d.read();
        ASSERT_EQ(V_IntCombineBitmap(d.get(), 2, 1, 6, 5, s.get(), 0, 0, 0x320), 1);
        EXPECT_EQ(d.regionMask(), dMask);
        // The source's region must not be left behind on a destination that had none.
        EXPECT_EQ(DisBitmapHasRgn(d.get()) != 0, dstRegion);
        EXPECT_EQ(s.regionMask(), sMask);
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 8; ++x) {
                const int32_t sx = x - 2, sy = y - 1;
                // The paste starts at (2, 1), so destination (2, 1) belongs to source (0, 0). A
                // pixel changes if its source position lies in the 6x5 rectangle and both masks
                // allow it; the source mask is indexed in source coordinates, the other in
                // destination coordinates.
                const bool in = sx >= 0 && sy >= 0 && sx < 6 && sy < 5 && sMask[sy * 8 + sx] && dMask[y * 8 + x];
                EXPECT_EQ(d.at(x, y), in ? s.at(sx, sy) : before[y * 8 + x]) << x << "," << y;
            }
    }
    /* A source region that misses the destination: nothing changes. */
    zt::Bitmap d(4, 4, Fmt(8, 2)), s(4, 4, Fmt(8, 2));
    s.randomize(1);
    s.setRegionRect(0, 0, 1, 1);
    EXPECT_EQ(V_IntCombineBitmap(d.get(), 0, 0, 4, 4, s.get(), 2, 2, 0x320), 1);
    EXPECT_EQ(d.read(), std::vector<int32_t>(16, 0));
    EXPECT_FALSE(DisBitmapHasRgn(d.get()));
}

// Source and destination are one bitmap, shifted down by a row. Copying from the top directly in
// place would read rows already overwritten and spread row 0 downwards; row y must instead hold
// the original row y - 1.
TEST(Combine, SharedPixelDataCombinesFromTheOriginal) {
    zt::Bitmap b(5, 6, Fmt(8, 2));
    b.randomize(4);
    const std::vector<int32_t> before = b.read();
    ASSERT_EQ(V_IntCombineBitmap(b.get(), 0, 1, 5, 5, b.get(), 0, 0, 0x320), 1);
    for (int32_t y = 1; y < 6; ++y)
        for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(b.at(x, y), before[(y - 1) * 5 + x]);
}

// Covers mixed and matching signedness. With one signed side, values are shifted by 32768 at 16
// bits; with two signed sides they are not. In each case the signed flags must survive.
TEST(Combine, SignedBitmapsKeepTheirSignedness) {
    zt::Bitmap d(3, 1, Fmt(16, 2).withSigned()), s(3, 1, Fmt(16, 2));
    d.write({-5, 0, 7});
    s.write({40000, 0, 32768});
    ASSERT_EQ(V_IntCombineBitmap(d.get(), 0, 0, 3, 1, s.get(), 0, 0, 0x320), 1);
    EXPECT_TRUE(d->Flags & ZZV_FLAG_SIGNED);
    /* Pasted as unsigned codes and read back signed. */
    EXPECT_EQ(d.read(), (std::vector<int32_t>{40000 - 32768, -32768, 0}));

    /* A signed source is converted on a copy by both exports: the caller's
       source is never written, whatever the combine does. */
    zt::Bitmap u(3, 1, Fmt(16, 2)), ss(3, 1, Fmt(16, 2).withSigned());
    ss.write({-1, 5, -32768});
    const std::vector<uint8_t> stored = ss.raw();
    for (bool noInc : {false, true}) {
        SCOPED_TRACE(noInc);
        u.write({0, 0, 0});
        auto call = noInc ? V_IntCombineBitmapNoInc : V_IntCombineBitmap;
        ASSERT_EQ(call(u.get(), 0, 0, 3, 1, ss.get(), 0, 0, 0x320), 1);
        // The shift adds 32768 to each signed sample: -1 becomes 32767, 5 becomes 32773 and -32768
        // becomes 0.
        EXPECT_EQ(u.read(), (std::vector<int32_t>{32767, 32773, 0}));
        EXPECT_TRUE(ss->Flags & ZZV_FLAG_SIGNED);
        EXPECT_EQ(ss.raw(), stored);
        // An empty rectangle succeeds too, and must leave the signed source's bytes as they were.
        EXPECT_EQ(call(u.get(), 0, 0, 0, 0, ss.get(), 0, 0, 0), 1);
        EXPECT_EQ(ss.raw(), stored);
    }
    /* A signed gray-ramp palette destination is converted through its
       palette and back, also when the combine fails for lack of memory. */
    for (bool noInc : {false, true}) {
        SCOPED_TRACE(noInc);
        auto call = noInc ? V_IntCombineBitmapNoInc : V_IntCombineBitmap;
        zt::Bitmap p, g(3, 1, Fmt(8, 2));
        std::vector<RGBQUAD> ramp;
        // Builds a new destination and records its palette, so that every run of the allocation
        // sweep starts from the same state and check can compare against it.
        auto setup = [&] {
            p = zt::Bitmap(3, 1, Fmt(8, 0).withSigned());
            ramp.assign(p->Palette, p->Palette + 256);
        };
        // Ignores the result code: flag and palette must be back in place after success and after
        // failure alike.
        auto check = [&](int32_t, int32_t k) {
            EXPECT_TRUE(p->Flags & ZZV_FLAG_SIGNED) << k;
            EXPECT_EQ(0, memcmp(p->Palette, ramp.data(), 256 * sizeof(RGBQUAD))) << k;
        };
        setup();
        EXPECT_EQ(call(p.get(), 0, 0, 3, 1, g.get(), 0, 0, 0x320), 1);
        check(1, 0);
        // The sweep has to reach at least one allocation; a count of 0 would mean that no failure
        // was tried.
        EXPECT_GT(zt::SweepAllocations(
                      setup, [&] { return call(p.get(), 0, 0, 3, 1, g.get(), 0, 0, 0x320); }, check),
                  0);
    }
    /* Both signed: the codes combine as they are. */
    zt::Bitmap a(2, 1, Fmt(16, 2).withSigned()), b(2, 1, Fmt(16, 2).withSigned());
    b.write({-3, 9});
    ASSERT_EQ(V_IntCombineBitmap(a.get(), 0, 0, 2, 1, b.get(), 0, 0, 0x320), 1);
    EXPECT_EQ(a.read(), (std::vector<int32_t>{-3, 9}));
}

TEST(Combine, KernelCombineOnRequest) {
    zt::Bitmap d(4, 3, Fmt(8, 2)), s(4, 3, Fmt(8, 2));
    s.randomize(9);
    // By the encoding in Expected(), 0x30 is AND with the destination taken as its maximum. 255 &
    // s is s, so the result must equal the source.
    ASSERT_EQ(V_IntCombineBitmap(d.get(), 0, 0, 4, 3, s.get(), 0, 0, ZZV_CB_KERNEL | 0x30), 1);
    EXPECT_EQ(d.read(), s.read());
}

// Refused calls must return their specific code and leave the pixels as they were; both exports
// are checked against the same flag table.
TEST(Combine, RefusedArguments) {
    zt::Bitmap d(4, 4, Fmt(8, 2)), s(4, 4, Fmt(8, 2));
    d.randomize(1);
    const std::vector<int32_t> before = d.read();
    // Each row puts one field just or well outside its range: modifiers end at 3, operations at 12
    // (0xC00), and channels at 3. The rest of the flags stay valid, so the -13 is due to that
    // field.
    struct {
        uint32_t flags;
        int32_t result;
    } cases[] = {{0x4, -13},
                 {0x40, -13},
                 {0x4000, -13},
                 {0xD00, -13},
                 {0x100 | ZZV_CB_SRC_CHANNEL(4), -13},
                 {0x100 | ZZV_CB_DST_CHANNEL(5), -13},
                 {0x100 | ZZV_CB_RES_CHANNEL(8), -13}};
    for (const auto &c : cases) {
        EXPECT_EQ(V_IntCombineBitmap(d.get(), 0, 0, 4, 4, s.get(), 0, 0, c.flags), c.result) << std::hex << c.flags;
        EXPECT_EQ(V_IntCombineBitmapNoInc(d.get(), 0, 0, 4, 4, s.get(), 0, 0, c.flags), c.result);
    }
    EXPECT_EQ(d.read(), before);
    EXPECT_EQ(V_IntCombineBitmap(nullptr, 0, 0, 4, 4, s.get(), 0, 0, 0x320), -814);
    EXPECT_EQ(V_IntCombineBitmapNoInc(d.get(), 0, 0, 4, 4, nullptr, 0, 0, 0x320), -814);
    zt::Format bad = Fmt(8, 2);
    bad.structSize = 100;
    zt::Bitmap wrong(4, 4, bad);
    EXPECT_EQ(V_IntCombineBitmap(d.get(), 0, 0, 4, 4, wrong.get(), 0, 0, 0x320), -789);
    /* 32-bit gray on either side, on every path (the kernel's too), untouched. */
    zt::Bitmap gray32(4, 4, Fmt(32, 2));
    gray32.randomize(5);
    const std::vector<uint8_t> grayBefore = gray32.raw();
    for (uint32_t flags : {0x320u, 0x120u, ZZV_CB_KERNEL | 0x320u, ZZV_CB_KERNEL | 0x30u}) {
        SCOPED_TRACE(testing::Message() << std::hex << flags);
        EXPECT_EQ(V_IntCombineBitmap(gray32.get(), 0, 0, 4, 4, s.get(), 0, 0, flags), -1364);
        EXPECT_EQ(V_IntCombineBitmapNoInc(gray32.get(), 0, 0, 4, 4, s.get(), 0, 0, flags), -1364);
        EXPECT_EQ(V_IntCombineBitmap(d.get(), 0, 0, 4, 4, gray32.get(), 0, 0, flags), -1364);
        EXPECT_EQ(V_IntCombineBitmap(gray32.get(), 0, 0, 4, 4, gray32.get(), 0, 0, flags), -1364);
    }
    EXPECT_EQ(gray32.raw(), grayBefore);
    EXPECT_EQ(d.read(), before);
    // Freed last, because the checks above still need s as a valid source.
    KrnFreeBitmap(s.get());
    EXPECT_EQ(V_IntCombineBitmap(d.get(), 0, 0, 4, 4, s.get(), 0, 0, 0x320), -144);
}

// Combines a turned destination with a signed source, both with regions, so one call has several
// properties to preserve. They are checked after success, after each failed allocation and after
// each cancel.
TEST(Combine, ProgressFaultsAndCancellation) {
    // Declared before the bitmaps, so the memory they take is inside the measured span and must be
    // released before the final check.
    zt::LeakCheck leaks;
    zt::Bitmap d, s;
    zt::Format oriented = Fmt(8, 2);
    oriented.orientation = 4;
    // Fixed seeds and regions give each run the same start. It is repeated before the runs because
    // a combine changes d.
    auto setup = [&] {
        d = zt::Bitmap(9, 7, oriented);
        s = zt::Bitmap(9, 7, Fmt(8, 2).withSigned());
        d.randomize(1);
        s.randomize(2);
        d.setRegionRect(1, 1, 8, 6);
        s.setRegionEllipse(0, 0, 7, 6);
    };
    std::vector<uint8_t> dMask, sMask;
    setup();
    dMask = d.regionMask();
    sMask = s.regionMask();
    // Checks the properties and not the samples, since a cancelled combine may already have
    // written part of the result.
    auto intact = [&] {
        EXPECT_EQ(d->Orientation, 4);
        EXPECT_EQ(d.regionMask(), dMask);
        EXPECT_EQ(s.regionMask(), sMask);
        EXPECT_FALSE(d->Flags & ZZV_FLAG_SIGNED);
        EXPECT_TRUE(s->Flags & ZZV_FLAG_SIGNED);
    };
    {
        zt::StatusRecorder status;
        ASSERT_EQ(V_IntCombineBitmap(d.get(), 0, 0, 9, 7, s.get(), 0, 0, 0x900), 1);
        EXPECT_TRUE(status.monotonicInRange());
        ASSERT_FALSE(status.percents().empty());
        EXPECT_EQ(status.percents().back(), 100);
        intact();
    }
    {
        zt::StatusRecorder status;
        setup();
        ASSERT_EQ(V_IntCombineBitmapNoInc(d.get(), 0, 0, 9, 7, s.get(), 0, 0, 0x900), 1);
        // The NoInc export gives the same success without a single progress callback.
        EXPECT_EQ(status.calls(), 0);
        intact();
    }
    for (auto call : {V_IntCombineBitmap, V_IntCombineBitmapNoInc}) {
        // Fails the allocations one after another, with a new setup for each. Every failure must
        // return -1 and leave orientation, regions and signedness intact.
        int32_t points = zt::SweepAllocations(
            setup, [&] { return call(d.get(), 0, 0, 9, 7, s.get(), 0, 0, 0x900); },
            [&](int32_t r, int32_t k) {
                SCOPED_TRACE(k);
                EXPECT_EQ(r, -1);
                intact();
            });
        EXPECT_GT(points, 5);
    }
    // Cancels at the first, second and third callback, so that the cleanup is tried from different
    // stages of the work.
    for (int32_t k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        setup();
        zt::StatusRecorder status(k, -7);
        EXPECT_EQ(V_IntCombineBitmap(d.get(), 0, 0, 9, 7, s.get(), 0, 0, 0x900), -7);
        EXPECT_FALSE(status.callsAfterCancel());
        intact();
    }
    // Releases the pixels and regions still held by d and s; otherwise the leak check below would
    // count them.
    d = zt::Bitmap();
    s = zt::Bitmap();
    EXPECT_NO_LEAKS(leaks);
}

}  // namespace

/* Lookup-table lengths: every reader of a bitmap's LUT and LUT16 against a
   length that claims more than the kernel block of its table (the kernel
   refuses it, -2) and one shorter than the entries the bitmap's values
   index (the library refuses it, -13). Refused means unchanged: pixels,
   descriptor, tables and the caller's outputs. A table longer than needed
   in a block that holds it works, and its entries past the range stay. */
#include <cstdint>
#include <cstring>
#include <vector>

#include "zuzivozod/intensity.h"
#include "zzv_test.h"

namespace {

/* A 12-bit gray bitmap with its full range: 4096 entries are indexed. */
constexpr int32_t kNeeded = 4096;
constexpr int32_t kExtra = 16;

struct Reader {
    const char *name;
    bool isSigned;   /* works on signed data */
    bool readsLut16; /* refuses a short LUT16 too */
    /* The call; outputs: whether the caller's outputs are as they were. */
    int32_t (*run)(BitmapHandle *b, bool *outputsKept);
};

int32_t Remap(BitmapHandle *b, bool *, int32_t pixelRemap) {
    std::vector<uint32_t> table(256);
    for (uint32_t i = 0; i < 256; ++i) table[i] = 255 - i;
    b->PixelRemapFlag = pixelRemap;
    const int32_t r = V_IntRemapBitmapIntensity(b, table.data(), 256, 0, 0, 100);
    b->PixelRemapFlag = 0;
    return r;
}

/* A histogram call on counters holding a pattern. */
template <class F>
int32_t Counted(bool *outputsKept, uint32_t count, F call) {
    std::vector<uint64_t> bins(count, 0xABABABABABABABABull);
    const std::vector<uint64_t> before = bins;
    const int32_t r = call(bins.data());
    *outputsKept = bins == before;
    return r;
}

const Reader kReaders[] = {
    {"invert", false, true, [](BitmapHandle *b, bool *) { return V_IntInvertBitmap(b); }},
    {"remap (table)", false, true, [](BitmapHandle *b, bool *k) { return Remap(b, k, 0); }},
    {"remap (pixels)", false, true, [](BitmapHandle *b, bool *k) { return Remap(b, k, 1); }},
    {"unsigned to signed", false, true,
     [](BitmapHandle *b, bool *) { return V_IntConvertBitmapUnsignedToSigned(b, 1, 0); }},
    {"signed to unsigned (range)", true, true,
     [](BitmapHandle *b, bool *) { return V_IntConvertBitmapSignedToUnsigned(b, 1, 0); }},
    {"linear VOI", false, true,
     [](BitmapHandle *b, bool *) {
         double centre = 0, width = 0;
         return V_IntGetLinearVOILUT(b, &centre, &width);
     }},
    {"histogram (256 bins)", false, false,
     [](BitmapHandle *b, bool *k) {
         return Counted(k, 256, [&](uint64_t *bins) { return V_IntGetBitmapHistogram(b, bins, 256, 0, 0, 100); });
     }},
    {"8-bit histogram", false, false,
     [](BitmapHandle *b, bool *k) {
         return Counted(k, 256, [&](uint64_t *bins) { return GetBitmapHistogram(b, bins, 0, 0, 100); });
     }},
    {"LUTBitmapHistogram", false, false,
     [](BitmapHandle *b, bool *k) {
         return Counted(k, kNeeded + kExtra, [&](uint64_t *bins) {
             uint32_t binCount = 0;
             return LUTBitmapHistogram(b, bins, kNeeded + kExtra, &binCount, 0);
         });
     }},
};

/* Table lengths as blocks and as claimed. */
struct Lengths {
    const char *name;
    int32_t lutBlock, lutLength, lut16Block, lut16Length;
};

const Lengths kTooLong[] = {
    {"LUTLength beyond its block", 16, 65536, kNeeded, kNeeded},
    {"LUT16Length beyond its block", kNeeded, kNeeded, 16, 65536},
};
const Lengths kTooShortLut = {"LUTLength below the range", 16, 16, kNeeded, kNeeded};
const Lengths kTooShortLut16 = {"LUT16Length below the range", kNeeded, kNeeded, 16, 16};
const Lengths kLonger = {"both longer than the range", kNeeded + kExtra, kNeeded + kExtra, kNeeded + kExtra,
                         kNeeded + kExtra};

uint32_t Entry(int32_t i) { return 0x5A000000u | (static_cast<uint32_t>((i >> 4) & 0xFF) * 0x010101u); }

/* A bitmap with kernel-block tables of the given sizes, and what a refused
   call must leave as it was. */
struct Fixture {
    zt::Bitmap bitmap;
    std::vector<uint32_t> lut;
    std::vector<uint64_t> lut16;
    std::vector<uint8_t> pixels, descriptor;

    Fixture(const Reader &reader, const Lengths &l) {
        zt::Format f;
        f.bits = 12;
        f.highBit = 11;
        f.isSigned = reader.isSigned;
        bitmap = zt::Bitmap(5, 3, f);
        bitmap.randomize(7);
        BitmapHandle *b = bitmap.get();
        b->LUT = static_cast<uint32_t *>(KrnAlloc(static_cast<uint32_t>(l.lutBlock), 4, __LINE__, "lut_length_test"));
        b->LUT16 =
            static_cast<uint64_t *>(KrnAlloc(static_cast<uint32_t>(l.lut16Block), 8, __LINE__, "lut_length_test"));
        for (int32_t i = 0; i < l.lutBlock; ++i) b->LUT[i] = Entry(i);
        /* LUT16 in line with LUT (as the remap's kernel update leaves it). */
        for (int32_t i = 0; i < l.lut16Block; ++i) {
            uint64_t w = 0;
            for (int c = 0; c < 4; ++c) w |= static_cast<uint64_t>(((Entry(i) >> (8 * c)) & 0xFFu) * 257u) << (16 * c);
            b->LUT16[i] = w;
        }
        b->LUTLength = l.lutLength;
        b->LUT16Length = l.lut16Length;
        b->Flags |= ZZV_FLAG_USE_LUT;
        lut.assign(b->LUT, b->LUT + l.lutBlock);
        lut16.assign(b->LUT16, b->LUT16 + l.lut16Block);
        pixels = bitmap.raw();
        descriptor = Descriptor();
    }
    std::vector<uint8_t> Descriptor() const {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(bitmap.get());
        return std::vector<uint8_t>(p, p + bitmap->StructSize);
    }
    std::vector<uint32_t> Lut() const { return std::vector<uint32_t>(bitmap->LUT, bitmap->LUT + lut.size()); }
    std::vector<uint64_t> Lut16() const { return std::vector<uint64_t>(bitmap->LUT16, bitmap->LUT16 + lut16.size()); }
    void ExpectUnchanged() const {
        EXPECT_EQ(bitmap.raw(), pixels);
        EXPECT_EQ(Descriptor(), descriptor);
        EXPECT_EQ(Lut(), lut);
        EXPECT_EQ(Lut16(), lut16);
    }
};

TEST(LutLength, RefusedUnchanged) {
    struct Case {
        const Lengths *lengths;
        int32_t code;
    };
    for (const Reader &reader : kReaders) {
        SCOPED_TRACE(reader.name);
        std::vector<Case> cases = {{&kTooLong[0], -2}, {&kTooLong[1], -2}, {&kTooShortLut, -13}};
        if (reader.readsLut16) cases.push_back({&kTooShortLut16, -13});
        for (const Case &c : cases) {
            SCOPED_TRACE(c.lengths->name);
            zt::LeakCheck leaks;
            {
                Fixture fx(reader, *c.lengths);
                bool outputsKept = true;
                EXPECT_EQ(reader.run(fx.bitmap.get(), &outputsKept), c.code);
                EXPECT_TRUE(outputsKept);
                fx.ExpectUnchanged();
            }
            EXPECT_NO_LEAKS(leaks);
        }
    }
}

/* Longer tables in blocks that hold them: the call works and never writes
   an entry past the range. */
TEST(LutLength, EntriesPastTheRangeStay) {
    for (const Reader &reader : kReaders) {
        SCOPED_TRACE(reader.name);
        Fixture fx(reader, kLonger);
        bool outputsKept = true;
        EXPECT_GE(reader.run(fx.bitmap.get(), &outputsKept), 0);
        const std::vector<uint32_t> lut = fx.Lut();
        const std::vector<uint64_t> lut16 = fx.Lut16();
        EXPECT_EQ(std::vector<uint32_t>(lut.begin() + kNeeded, lut.end()),
                  std::vector<uint32_t>(fx.lut.begin() + kNeeded, fx.lut.end()));
        EXPECT_EQ(std::vector<uint64_t>(lut16.begin() + kNeeded, lut16.end()),
                  std::vector<uint64_t>(fx.lut16.begin() + kNeeded, fx.lut16.end()));
    }
}

/* The kernel's own readers: the copies and the LUT16 update. A table the
   kernel did not allocate has no size it knows and is copied as claimed. */
TEST(LutLength, KernelRefusesLengthsBeyondTheBlock) {
    for (const Lengths &l : kTooLong) {
        SCOPED_TRACE(l.name);
        zt::LeakCheck leaks;
        {
            Fixture fx(kReaders[0], l);
            std::vector<uint8_t> target(216, 0xCD);
            BitmapHandle *t = reinterpret_cast<BitmapHandle *>(target.data());
            EXPECT_EQ(KrnCopyBitmapHandle(t, fx.bitmap.get(), 216), -2);
            EXPECT_EQ(KrnCopyBitmapRect(t, fx.bitmap.get(), 216, 0, 0, 2, 2), -2);
            EXPECT_EQ(target, std::vector<uint8_t>(216, 0xCD));
            BitmapHandle *b = fx.bitmap.get();
            EXPECT_EQ(KrnUpdateBitmapLUT(&b->LUT, &b->LUTLength, &b->LUT16, &b->LUT16Length, 1), -13);
            uint32_t state = 0;
            EXPECT_EQ(KrnAccessBitmap(b, &state), -2);
            fx.ExpectUnchanged();
        }
        EXPECT_NO_LEAKS(leaks);
    }
    zt::Format f;
    f.bits = 12;
    zt::Bitmap b(2, 2, f);
    std::vector<uint32_t> own(8, 0x010203u);
    b->LUT = own.data();
    b->LUTLength = 8;
    BitmapHandle copy{};
    ASSERT_EQ(KrnCopyBitmapHandle(&copy, b.get(), 216), 1);
    EXPECT_EQ(std::vector<uint32_t>(copy.LUT, copy.LUT + 8), own);
    KrnFreeBitmap(&copy);
    b->LUT = nullptr;
    b->LUTLength = 0;
}

}  // namespace

/* A depth outside every range (the most negative, HighBit -1 read as its
   top bit) with a table in use: refused by every reader, the pixels and
   tables untouched. */
TEST(LutLength, MostNegativeDepthRefused) {
    for (const Reader &reader : kReaders) {
        SCOPED_TRACE(reader.name);
        Fixture fx(reader, kLonger);
        BitmapHandle *b = fx.bitmap.get();
        b->BitsPerPixel = INT32_MIN;
        b->HighBit = -1;
        bool outputsKept = true;
        EXPECT_LT(reader.run(b, &outputsKept), 0);
        b->BitsPerPixel = 12;
        b->HighBit = 11;
        EXPECT_EQ(fx.bitmap.raw(), fx.pixels);
        EXPECT_EQ(fx.Lut(), fx.lut);
    }
    Fixture fx(kReaders[0], kLonger);
    std::vector<uint32_t> table(256, 7);
    fx.bitmap->BitsPerPixel = INT32_MIN;
    fx.bitmap->HighBit = -1;
    EXPECT_LT(RemapBitmapIntensity(fx.bitmap.get(), table.data(), 0, 0, 0, 1), 0);
}

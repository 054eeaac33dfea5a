// The descriptor's binary layout seen from outside (bytes at offsets), the
// older 176-byte layout, and the load hooks.
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "zzv_test.h"
#include "zuzivozod/window_effects.h"

#if defined(_WIN32)
// kernel32 by hand: <windows.h> would clash with the stand-in's Windows names.
extern "C" __declspec(dllimport) void *__stdcall GetModuleHandleA(const char *name);
extern "C" __declspec(dllimport) void *__stdcall GetProcAddress(void *module, const char *name);
#else
#include <dlfcn.h>
#endif

namespace {

// Every raw byte buffer in the field checks has this size, because get and set copy a whole
// descriptor in and out of it.
constexpr size_t kSize = ZZV_BITMAP_SIZE;

// One documented field (the caller's and the kernel's own): reads and writes
// it through the struct, given the descriptor as raw bytes.
struct Field {
    const char *name;
    size_t offset;
    size_t size;
    // Both functions expect at least kSize readable bytes, whichever field they address, since
    // they copy the full struct and not just the field.
    uint32_t (*get)(const uint8_t *bytes);
    void (*set)(uint8_t *bytes, uint32_t value);
};

// Widens a field to the 32-bit word the test compares. Signed values convert modulo 2^32, so -1
// becomes 0xFFFFFFFF. Pointers need their own branch because static_cast cannot turn them into
// integers; if constexpr discards the branch that would not compile for T.
template <class T>
uint32_t AsWord(T v) {
    if constexpr (std::is_pointer_v<T>)
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v));
    else
        return static_cast<uint32_t>(v);
}

// The reverse of AsWord. A word with the top bit set turns into a negative number in a signed
// field and keeps its bit pattern.
template <class T>
T FromWord(uint32_t v) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(static_cast<uintptr_t>(v));
    else
        return static_cast<T>(v);
}

// The member is a template argument and not a function parameter, so the two lambdas capture
// nothing and can convert to the plain function pointers in Field. The size comes from the
// compiler, the offset from the caller's table, and the test holds one against the other.
template <auto Member>
Field Describe(const char *name, size_t offset) {
    using T = std::remove_reference_t<decltype(std::declval<BitmapHandle &>().*Member)>;
    return {name, offset, sizeof(T),
            [](const uint8_t *bytes) {
                BitmapHandle b;
                // Copying into a real BitmapHandle avoids reading a byte array through a struct
                // pointer, which would raise alignment and aliasing problems.
                std::memcpy(&b, bytes, kSize);
                return AsWord(b.*Member);
            },
            [](uint8_t *bytes, uint32_t value) {
                BitmapHandle b;
                std::memcpy(&b, bytes, kSize);
                b.*Member = FromWord<T>(value);
                // The whole struct goes back, so the bytes around the field survive only because
                // they were copied in first.
                std::memcpy(bytes, &b, kSize);
            }};
}

// The offsets are written by hand and must not be derived with offsetof, or the test would compare
// the compiler with itself. The gaps, such as bytes 84 to 103 and 132 to 159, have no row here.
// LUT16 at 176 starts exactly where the older layout ends.
const Field kFields[] = {
    Describe<&BitmapHandle::StructSize>("StructSize", 0),
    Describe<&BitmapHandle::KrnSignature>("KrnSignature", 4),
    Describe<&BitmapHandle::PixelDataId>("PixelDataId", 8),
    Describe<&BitmapHandle::Width>("Width", 12),
    Describe<&BitmapHandle::Height>("Height", 16),
    Describe<&BitmapHandle::BitsPerPixel>("BitsPerPixel", 20),
    Describe<&BitmapHandle::BytesPerLine>("BytesPerLine", 24),
    Describe<&BitmapHandle::KrnData>("KrnData", 28),
    Describe<&BitmapHandle::KrnDataSize>("KrnDataSize", 32),
    Describe<&BitmapHandle::Flags>("Flags", 36),
    Describe<&BitmapHandle::ColorCount>("ColorCount", 40),
    Describe<&BitmapHandle::Palette>("Palette", 44),
    Describe<&BitmapHandle::Orientation>("Orientation", 48),
    Describe<&BitmapHandle::ColorOrder>("ColorOrder", 52),
    Describe<&BitmapHandle::KrnRegion>("KrnRegion", 56),
    Describe<&BitmapHandle::KrnMemoryFlags>("KrnMemoryFlags", 60),
    Describe<&BitmapHandle::TempFlag>("TempFlag", 64),
    Describe<&BitmapHandle::PixelRemapFlag>("PixelRemapFlag", 68),
    Describe<&BitmapHandle::KrnAccessCount>("KrnAccessCount", 72),
    Describe<&BitmapHandle::KrnChangeCount>("KrnChangeCount", 76),
    Describe<&BitmapHandle::KrnPaletteMatch>("KrnPaletteMatch", 80),
    Describe<&BitmapHandle::LowBit>("LowBit", 104),
    Describe<&BitmapHandle::HighBit>("HighBit", 108),
    Describe<&BitmapHandle::LUT>("LUT", 112),
    Describe<&BitmapHandle::LUTLength>("LUTLength", 116),
    Describe<&BitmapHandle::MinValue>("MinValue", 124),
    Describe<&BitmapHandle::MaxValue>("MaxValue", 128),
    Describe<&BitmapHandle::KrnField160>("field 160", 160),
    Describe<&BitmapHandle::LUT16Length>("LUT16Length", 172),
    Describe<&BitmapHandle::LUT16>("LUT16", 176),
};

// Shifts give the same byte order on any host: 0x8A4C2E11 is stored as 11 2E 4C 8A.
void PutLE(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(Layout, EveryFieldIsFourLittleEndianBytesAtItsOffset) {
    uint32_t pattern = 0x8A4C2E11u;
    for (const Field &f : kFields) {
        SCOPED_TRACE(f.name);
        // Fails for a pointer field in a 64-bit build, where it would take eight bytes; the checks
        // below assume four.
        ASSERT_EQ(f.size, 4u);
        // The arithmetic wraps modulo 2^32 and gives each field a different word.
        pattern = pattern * 2654435761u + 0x9E3779B9u;

        // Bytes written at the offset read back through the field.
        uint8_t bytes[kSize];
        // With this filler around the pattern, a field that sits at another offset reads 0xA5
        // bytes and cannot match by chance of zeroed memory.
        std::memset(bytes, 0xA5, sizeof bytes);
        PutLE(bytes + f.offset, pattern);
        EXPECT_EQ(f.get(bytes), pattern);

        // Writing the field changes exactly its four bytes.
        uint8_t before[kSize];
        std::memcpy(before, bytes, kSize);
        // The complement differs from the old value in every bit, so all four bytes must change
        // and a narrower write shows up.
        f.set(bytes, ~pattern);
        uint8_t expect[4];
        PutLE(expect, ~pattern);
        EXPECT_EQ(std::memcmp(bytes + f.offset, expect, 4), 0);
        for (size_t i = 0; i < kSize; ++i) {
            if (i < f.offset || i >= f.offset + 4) {
                ASSERT_EQ(bytes[i], before[i]) << "byte " << i;
            }
        }
    }
}

TEST(Layout, CodesAndFlagsHaveTheirValues) {
    // Each pair holds a macro and its literal number, so renumbering a code in the header fails
    // here even though the code still compiles.
    const int32_t codes[][2] = {
        {ZZV_SUCCESS, 1},
        {ZZV_NOTHING_TO_PROCESS, 2},
        {ZZV_ERR_NO_MEMORY, -1},
        {ZZV_ERR_INVALID_BITMAP, -2},
        {ZZV_ERR_THRESHOLD, -11},
        {ZZV_ERR_FORMAT, -12},
        {ZZV_ERR_PARAMETER, -13},
        {ZZV_ERR_NO_REGION, -30},
        {ZZV_ERR_EMPTY_REGION_RECT, -56},
        {ZZV_ERR_NO_PIXEL_DATA, -144},
        {ZZV_ERR_STRUCT_SIZE, -789},
        {ZZV_ERR_NULL_POINTER, -814},
        {ZZV_ERR_SIGNED, -1360},
        {ZZV_ERR_GRAY32, -1364},
    };
    for (const auto &c : codes) EXPECT_EQ(c[0], c[1]);
    EXPECT_EQ(ZZV_FLAG_ALLOCATED, 0x1u);
    EXPECT_EQ(ZZV_FLAG_MEMKIND, 0x4u);
    EXPECT_EQ(ZZV_FLAG_SIGNED, 0x200u);
    EXPECT_EQ(ZZV_FLAG_USE_LUT, 0x800u);
}

// The kernel fills an older descriptor without touching anything past 176.
TEST(Layout, KernelWritesNothingPastAnOlderDescriptor) {
    alignas(16) uint8_t block[kSize];
    // The block has the full current size while the call below declares 176 bytes, so a write too
    // far lands in this filler, where the loop finds it, and not in other stack memory.
    std::memset(block, 0xEE, sizeof block);
    auto *b = reinterpret_cast<BitmapHandle *>(block);
    ASSERT_EQ(KrnCreateBitmap(b, ZZV_BITMAP_SIZE_OLD, 0, 5, 3, 8, ZZV_ORDER_GRAY, nullptr, 1, 0, nullptr), 1);
    EXPECT_EQ(b->StructSize, ZZV_BITMAP_SIZE_OLD);
    for (size_t i = ZZV_BITMAP_SIZE_OLD; i < kSize; ++i) EXPECT_EQ(block[i], 0xEE) << "byte " << i;

    alignas(16) uint8_t copyBlock[kSize];
    std::memset(copyBlock, 0xEE, sizeof copyBlock);
    auto *copy = reinterpret_cast<BitmapHandle *>(copyBlock);
    // The copy is told the size separately from the source's own StructSize, so it gets its own
    // filled block and the same check.
    ASSERT_EQ(KrnCopyBitmapHandle(copy, b, ZZV_BITMAP_SIZE_OLD), 1);
    for (size_t i = ZZV_BITMAP_SIZE_OLD; i < kSize; ++i) EXPECT_EQ(copyBlock[i], 0xEE) << "byte " << i;
    KrnFreeBitmap(copy);
    KrnFreeBitmap(b);
}

// The frame accepts both layouts (the 176-byte one in a block of exactly 176
// bytes) and refuses any other declared size.
TEST(Layout, FrameAcceptsBothSizesAndRefusesOthers) {
    // 175 and 217 lie one byte off the accepted sizes, which rules out a check by range or by
    // minimum.
    const struct {
        uint32_t structSize;
        int32_t expected;
    } cases[] = {{216, ZZV_SUCCESS},
                 {176, ZZV_SUCCESS},
                 {0, ZZV_ERR_STRUCT_SIZE},
                 {175, ZZV_ERR_STRUCT_SIZE},
                 {217, ZZV_ERR_STRUCT_SIZE}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.structSize);
        zt::Format f;
        f.structSize = c.structSize;
        zt::Bitmap b(4, 3, f);
        // The wrapper builds a bitmap even for a refused size, so the refusal being tested comes
        // from V_ImageProcessInit.
        ASSERT_NE(b.get(), nullptr);
        EXPECT_EQ(b->StructSize, c.structSize);
        ImageProcessContext *ctx = nullptr;
        EXPECT_EQ(V_ImageProcessInit(b.get(), &ctx, 0), c.expected);
        // ctx starts as null, so only a context that was really handed out is terminated.
        if (ctx) {
            EXPECT_EQ(V_ImageProcessTerm(ctx), 1);
        }
    }
    ImageProcessContext *ctx = nullptr;
    EXPECT_EQ(V_ImageProcessInit(nullptr, &ctx, 0), ZZV_ERR_INVALID_BITMAP);
}

// The JNI version keeps the major number in the upper 16 bits and the minor in the lower: 0x10002
// is 1.2.
TEST(LoadHooks, JniOnLoadReportsVersion12) { EXPECT_EQ(JNI_OnLoad(nullptr, nullptr), 0x10002); }

TEST(LoadHooks, VoxaLoadRegistersItsOwnAddress) {
#if defined(_WIN32)
    void *module = GetModuleHandleA("Zuzivozod.dll");
    ASSERT_NE(module, nullptr);
    void *exported = GetProcAddress(module, "VOXA_Load");
#else
    // RTLD_NOLOAD yields a handle only if the library is already loaded, so the lookup cannot
    // bring in a second copy with other addresses.
    void *module = dlopen("libZuzivozod.so.0", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    void *exported = dlsym(module, "VOXA_Load");
    dlclose(module);
#endif
    ASSERT_NE(exported, nullptr);
    EXPECT_EQ(VOXA_Load(), 1);  // the kernel's registration result
    EXPECT_EQ(KrnDebugRegisteredModule(), exported);
    // Registering again must succeed and leave the same address in place.
    EXPECT_EQ(VOXA_Load(), 1);
    EXPECT_EQ(KrnDebugRegisteredModule(), exported);
}

}  // namespace

// The user filter's kernel record: nine 32-bit fields, the coefficients
// following the first one.
TEST(Layout, UserFilterKernelFields) {
    EXPECT_EQ(sizeof(UserFilterKernel), 36u);
    EXPECT_EQ(ZZV_USER_FILTER_SIZE, 36u);
    const size_t offsets[] = {offsetof(UserFilterKernel, structSize),  offsetof(UserFilterKernel, width),
                              offsetof(UserFilterKernel, height),      offsetof(UserFilterKernel, centerX),
                              offsetof(UserFilterKernel, centerY),     offsetof(UserFilterKernel, divisor),
                              offsetof(UserFilterKernel, bias),        offsetof(UserFilterKernel, type),
                              offsetof(UserFilterKernel, coefficients)};
    // Entry i must sit at 4 * i, which leaves no room for padding and puts the coefficients at
    // byte 32.
    for (size_t i = 0; i < sizeof offsets / sizeof offsets[0]; ++i) EXPECT_EQ(offsets[i], 4 * i) << i;
    // Ten words, one more than the record holds: nine fields from structSize 36 to the first
    // coefficient 11, then the second coefficient -12.
    const int32_t words[] = {36, 2, 1, 1, 0, -3, 7, 2, 11, -12};
    const auto *k = reinterpret_cast<const UserFilterKernel *>(words);
    EXPECT_EQ(k->width, 2u);
    EXPECT_EQ(k->divisor, -3);
    EXPECT_EQ(k->type, ZZV_USER_FILTER_MIN);
    EXPECT_EQ((&k->coefficients[0])[1], -12);
    EXPECT_EQ(ZZV_USER_FILTER_SUM, 0);
    EXPECT_EQ(ZZV_USER_FILTER_MAX, 1);
    EXPECT_EQ(ZZV_CONTRAST_POWER, 1);
    EXPECT_EQ(ZZV_CONTRAST_STRETCH, 2);
    EXPECT_EQ(ZZV_EDGE_SOBEL_HV, 259);
    EXPECT_EQ(ZZV_EDGE_PREWITT_HV, 515);
}

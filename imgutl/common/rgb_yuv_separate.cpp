/* Colour separation: a bitmap split into three or four gray planes of a
   colour space, five spaces converted by the display library and five
   (YUV, CIE XYZ, CIELAB, YCbCr, spherical RGB) here. */
#define ZZV_MODULE "rgb_yuv"
#include <math.h>
#include <string.h>

#include <type_traits>

#include "imgproc_walk.h"
#include "row_kernels.h"
#include "zuzivozod/effects.h"

namespace {

enum Space : uint32_t { kYuv = 5, kXyz = 6, kLab = 7, kYcbcr = 8, kSpherical = 9 };

/* What the display library receives for spaces 0 ... 4 (8-bit, 16-bit). */
const int32_t kDisplayCodes[5][2] = {{0, 16}, {2, 112}, {3, 64}, {4, 80}, {6, 96}};

template <class T>
inline T Clamp(double v, double lo, double hi) {
    return static_cast<T>(v < lo ? lo : (v > hi ? hi : v));
}
inline int64_t ClampI(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline int32_t Clamp32(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

/* Right shift by 15 rounding toward minus infinity. */
inline int64_t Shift15(int64_t v) { return v >= 0 ? v >> 15 : -((-v + 32767) >> 15); }

/* The sRGB (D65) matrix in double precision. */
inline void Xyz(double r, double g, double b, double *x, double *y, double *z) {
    *x = 0.412453 * r + 0.35758 * g + 0.180423 * b;
    *y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
    *z = 0.019334 * r + 0.119193 * g + 0.950227 * b;
}

inline double LabF(double t) { return t > 0.008856 ? pow(t, 0.333333) : 7.787 * t + 0.137931; }

/* Angle in radians to hundredths of a degree, truncated, at most 9000. */
inline int64_t Hundredths(double a) {
    const double v = a * 18000.0 / 3.1415926535;
    return v >= 9000.0 ? 9000 : static_cast<int64_t>(v);
}

/* The two spherical angles of (r, g, b) with magnitude m: acos arguments
   are limited to [-1, 1] (rounding takes R / (r sin a1) past 1 for some
   colours, where acos would give NaN). */
inline void SphericalAngles(double r, double g, double b, int64_t *a1, int64_t *a2) {
    const double m = sqrt(r * r + g * g + b * b);
    *a1 = *a2 = 0;
    if (trunc(m + 0.5) == 0) return;
    double c = b / m;
    c = c > 1 ? 1 : (c < -1 ? -1 : c);
    const double first = acos(c);
    *a1 = Hundredths(first);
    const double d = m * sin(first);
    if (d == 0) return;
    c = r / d;
    c = c > 1 ? 1 : (c < -1 ? -1 : c);
    *a2 = Hundredths(acos(c));
}

/* Plane values of one 8-bit pixel in CIELAB or spherical RGB (the integer
   spaces are the separate24 row kernel's). */
void Convert8(uint32_t space, int32_t b, int32_t g, int32_t r, uint8_t out[3]) {
    switch (space) {
    case kLab: {
        double x, y, z;
        Xyz(r, g, b, &x, &y, &z);
        x /= 242.36628, y /= 255.0, z /= 277.63227;
        const int32_t l = static_cast<int32_t>((y > 0.008856 ? 116 * pow(y, 0.333333) - 16 : 903.3 * y) + 0.5);
        const int32_t a = static_cast<int32_t>(500 * (LabF(x) - LabF(y)));
        const int32_t bb = static_cast<int32_t>(200 * (LabF(y) - LabF(z)));
        /* The record holds L as a byte and a, b as signed bytes. */
        out[0] = static_cast<uint8_t>(static_cast<uint8_t>(l) * 255 / 100);
        out[1] = static_cast<uint8_t>(static_cast<uint8_t>(a) + 128);
        out[2] = static_cast<uint8_t>(static_cast<uint8_t>(bb) + 128);
        break;
    }
    default: {
        const double m = sqrt(double(r) * r + double(g) * g + double(b) * b);
        const int32_t mag = Clamp32(static_cast<int32_t>(m + 0.5), 0, 443);
        int64_t a1, a2;
        SphericalAngles(r, g, b, &a1, &a2);
        out[0] = static_cast<uint8_t>(mag * 255 / 443);
        out[1] = static_cast<uint8_t>(static_cast<int32_t>(a1) * 255 / 9000);
        out[2] = static_cast<uint8_t>(static_cast<int32_t>(a2) * 255 / 9000);
        break;
    }
    }
}

/* Plane values of one 16-bit pixel. */
void Convert16(uint32_t space, int64_t b, int64_t g, int64_t r, uint16_t out[3]) {
    switch (space) {
    case kYuv: {
        /* 64-bit sums: 32769 x 65535 leaves 31 bits. */
        const int64_t y = ClampI((19235 * g + 9798 * r + 3736 * b) >> 15, 0, 65535);
        const int64_t u = ClampI(Shift15((b - y) * 16122), -28567, 28566);
        const int64_t v = ClampI(Shift15((r - y) * 25203), -35337, 35336);
        out[0] = static_cast<uint16_t>(y);
        out[1] = static_cast<uint16_t>((u + 28567) * 65535 / 57133);
        out[2] = static_cast<uint16_t>((v + 35337) * 65535 / 70673);
        break;
    }
    case kXyz: {
        double x, y, z;
        Xyz(double(r), double(g), double(b), &x, &y, &z);
        out[0] = Clamp<uint16_t>(trunc(x), 0, 65535);
        out[1] = Clamp<uint16_t>(trunc(y), 0, 65535);
        out[2] = Clamp<uint16_t>(trunc(z), 0, 65535);
        break;
    }
    case kLab: {
        double x, y, z;
        Xyz(double(r), double(g), double(b), &x, &y, &z);
        x /= 62288.13396, y /= 65535.0, z /= 71351.49339;
        const int64_t l = static_cast<int64_t>(y > 0.008856 ? 11600 * pow(y, 0.333333) - 1600 : 90330 * y);
        const int64_t a = static_cast<int64_t>(128500 * (LabF(x) - LabF(y)));
        const int64_t bb = static_cast<int64_t>(51400 * (LabF(y) - LabF(z)));
        out[0] = static_cast<uint16_t>(static_cast<uint16_t>(l) * int64_t{65535} / 10000);
        out[1] = static_cast<uint16_t>(static_cast<uint16_t>(a) + 32768);
        out[2] = static_cast<uint16_t>(static_cast<uint16_t>(bb) + 32768);
        break;
    }
    case kYcbcr: {
        const double rd = double(r), gd = double(g), bd = double(b);
        out[0] = Clamp<uint16_t>(trunc(0.299 * rd + 0.587 * gd + 0.114 * bd), 0, 65535);
        const int64_t cr =
            static_cast<int64_t>(Clamp<int32_t>(trunc(0.5 * rd - 0.41869 * gd - 0.08131 * bd), -32768, 32767));
        const int64_t cb =
            static_cast<int64_t>(Clamp<int32_t>(trunc(0.5 * bd - 0.16874 * rd - 0.33126 * gd), -32768, 32767));
        out[1] = static_cast<uint16_t>(cr + 32768);
        out[2] = static_cast<uint16_t>(cb + 32768);
        break;
    }
    default: {
        const double m = sqrt(double(r) * r + double(g) * g + double(b) * b);
        const int64_t mag = ClampI(static_cast<int64_t>(m + 0.5), 0, 113509);
        int64_t a1, a2;
        SphericalAngles(double(r), double(g), double(b), &a1, &a2);
        out[0] = static_cast<uint16_t>(mag * 65535 / 113509);
        out[1] = static_cast<uint16_t>(a1 * 65535 / 9000);
        out[2] = static_cast<uint16_t>(a2 * 65535 / 9000);
        break;
    }
    }
}

/* The costly 8-bit conversions (CIELAB, spherical) through a cache of
   recent colours: a direct-mapped table keyed by the colour; photographs
   repeat their colours, so most pixels skip pow, acos and sqrt (2^20
   entries: a tiled 512 x 512 photograph misses once a colour or so). */
class ColourCache {
public:
    static constexpr uint32_t kBits = 20;
    static constexpr uint32_t kEntries = 1u << kBits;
    bool open() { return ZZV_BLOCK_ALLOC_ZEROED(keys_, kEntries) && ZZV_BLOCK_ALLOC(values_, kEntries); }
    void convert(uint32_t space, uint8_t b, uint8_t g, uint8_t r, uint8_t out[3]) {
        const uint32_t colour = uint32_t{b} | uint32_t{g} << 8 | uint32_t{r} << 16;
        const uint32_t slot = (colour * 2654435761u) >> (32 - kBits);
        /* Keys carry bit 24 so that the zeroed table holds no colour. */
        if (keys_[slot] != (colour | 0x1000000u)) {
            uint8_t v[3];
            Convert8(space, b, g, r, v);
            keys_[slot] = colour | 0x1000000u;
            values_[slot] = uint32_t{v[0]} | uint32_t{v[1]} << 8 | uint32_t{v[2]} << 16;
        }
        const uint32_t v = values_[slot];
        out[0] = static_cast<uint8_t>(v);
        out[1] = static_cast<uint8_t>(v >> 8);
        out[2] = static_cast<uint8_t>(v >> 16);
    }

private:
    zzv::KrnBlock<uint32_t> keys_, values_;
};

/* The caller's plane descriptors given pixel data: all of them freed again
   unless the separation succeeded. */
class Planes {
public:
    Planes(BitmapHandle **planes, int32_t count) : planes_(planes), count_(count) {}
    Planes(const Planes &) = delete;
    Planes &operator=(const Planes &) = delete;
    ~Planes() {
        for (int32_t k = 0; k < made_; ++k) {
            if (accessed_ > k) KrnReleaseBitmap(planes_[k], states_[k], ok_ ? 1 : -1);
            if (!ok_) KrnFreeBitmap(planes_[k]);
        }
    }
    int32_t create(const BitmapHandle *source, uint32_t structSize, int32_t bits) {
        const uint32_t memory = (source->Flags & ZZV_FLAG_MEMKIND) ? 128u : 1u;
        for (int32_t k = 0; k < count_; ++k) {
            BitmapHandle *p = planes_[k];
            int32_t r =
                KrnCreateBitmap(p, structSize, memory, source->Width, source->Height, bits == 16 ? 16 : 0,
                                bits == 16 ? ZZV_ORDER_GRAY : ZZV_ORDER_RGB, nullptr, source->Orientation, 0, nullptr);
            if (r != ZZV_SUCCESS) return r;
            made_ = k + 1;
            if ((r = KrnAccessBitmap(p, &states_[k])) != ZZV_SUCCESS) return r;
            accessed_ = k + 1;
        }
        return ZZV_SUCCESS;
    }
    BitmapHandle *operator[](int32_t k) const { return planes_[k]; }
    int32_t count() const { return count_; }
    void succeeded() {
        ok_ = true;
        for (int32_t k = 0; k < count_; ++k) KrnNotifyBitmapChanged(planes_[k]);
    }

private:
    BitmapHandle **planes_;
    int32_t count_;
    int32_t made_ = 0, accessed_ = 0;
    uint32_t states_[4] = {};
    bool ok_ = false;
};

/* Writes one plane row of 8- or 16-bit samples. */
int32_t PutPlaneRow(BitmapHandle *plane, const void *row, int32_t y, uint32_t bytes) {
    const int32_t r = KrnPutBitmapRow(plane, row, y, bytes);
    return r < 0 ? r : ZZV_SUCCESS;
}

/* Spaces 0 ... 4: stored rows converted to blue, green, red (the palette or
   the lookup table in use giving the colours), then by the display
   library; component k of each pixel goes to plane k. */
int32_t SeparateByDisplay(BitmapHandle *bitmap, Planes &planes, uint32_t space, int32_t bits) {
    uint32_t state = 0;
    int32_t r = KrnAccessBitmap(bitmap, &state);
    if (r != ZZV_SUCCESS) return r;
    struct Release {
        BitmapHandle *b;
        uint32_t s;
        int32_t *result;
        ~Release() { KrnReleaseBitmap(b, s, *result); }
    } release{bitmap, state, &r};

    const int32_t w = bitmap->Width, h = bitmap->Height, bpp = bitmap->BitsPerPixel;
    const int32_t n = planes.count();
    const int32_t working = bits == 16 ? 48 : 24;
    const int32_t sampleBytes = bits == 16 ? 2 : 1;
    RGBQUAD palette[256];
    memset(palette, 0, sizeof palette);
    const RGBQUAD *colours = nullptr;
    if (bpp <= 8 && bitmap->ColorOrder != ZZV_ORDER_GRAY) {
        const int32_t most = 1 << bpp;
        const int32_t got = KrnGetBitmapPalette(bitmap, 0, most, palette);
        if (got < 0) return r = got;
        colours = palette;
    } else if (bitmap->ColorOrder == ZZV_ORDER_GRAY && (bpp == 12 || bpp == 16) && bitmap->LUT &&
               (bitmap->Flags & ZZV_FLAG_USE_LUT)) {
        /* Checked against the field's entries before the planes were made. */
        colours = reinterpret_cast<const RGBQUAD *>(bitmap->LUT);
    }
    const uint32_t rowBytes = KrnCalcRowBufferSize(w, bpp, w, working);
    /* Only the row's pixels are read: BytesPerLine may hold more than the
       depth's row (padding, or a descriptor relabelled to a smaller depth). */
    const uint64_t pixelBytes = (static_cast<uint64_t>(w) * static_cast<uint64_t>(bpp) + 7) / 8;
    if (rowBytes == 0 || pixelBytes > rowBytes) return r = ZZV_ERR_INVALID_BITMAP;
    const uint64_t outBytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(n) * sampleBytes;
    const uint64_t planeBytes = static_cast<uint64_t>(w) * sampleBytes;
    zzv::KrnBlock<uint8_t> row, out, plane;
    if (!ZZV_BLOCK_ALLOC(row, rowBytes + 16u) || !ZZV_BLOCK_ALLOC(out, outBytes + 16u) ||
        !ZZV_BLOCK_ALLOC(plane, planeBytes + 16u))
        return r = ZZV_ERR_NO_MEMORY;
    zzv::UnitProgress progress;
    if ((r = progress.start(static_cast<uint32_t>(h))) != ZZV_SUCCESS) return r;
    const int32_t code = kDisplayCodes[space][bits == 16 ? 1 : 0];
    for (int32_t y = 0; y < h; ++y) {
        if ((r = KrnGetBitmapRow(bitmap, row.get(), y, static_cast<uint32_t>(pixelBytes))) < 0) return r;
        r = KrnConvertBuffer(row.get(), w, bpp, working, bitmap->ColorOrder, ZZV_ORDER_BGR, colours, nullptr, 5,
                             bitmap->LowBit, bitmap->HighBit);
        if (r != ZZV_SUCCESS) return r;
        if ((r = DisConvertRowColorSpace(row.get(), out.get(), w, bits == 16 ? 16 : 0, code)) != ZZV_SUCCESS) return r;
        for (int32_t k = 0; k < n; ++k) {
            if (bits == 16) {
                const uint16_t *o = reinterpret_cast<const uint16_t *>(out.get());
                uint16_t *p = reinterpret_cast<uint16_t *>(plane.get());
                for (int32_t x = 0; x < w; ++x) p[x] = o[static_cast<size_t>(x) * n + k];
            } else {
                const uint8_t *o = out.get();
                for (int32_t x = 0; x < w; ++x) plane[x] = o[static_cast<size_t>(x) * n + k];
            }
            if ((r = PutPlaneRow(planes[k], plane.get(), y, static_cast<uint32_t>(planeBytes))) != ZZV_SUCCESS)
                return r;
        }
        if ((r = progress.step()) != ZZV_SUCCESS) return r;
    }
    return r = ZZV_SUCCESS;
}

/* Spaces 5 ... 9: the source's working rows (8-bit or 16-bit blue, green,
   red) converted here. */
template <class T>
int32_t OwnRows(zzv::Work &work, Planes &planes, uint32_t space) {
    const int32_t w = work->ClipWidth;
    const uint64_t planeBytes = static_cast<uint64_t>(w > 0 ? w : 0) * sizeof(T);
    zzv::KrnBlock<T> rows;
    if (!ZZV_BLOCK_ALLOC(rows, 3 * (planeBytes / sizeof(T)) + 8)) return ZZV_ERR_NO_MEMORY;
    T *p[3] = {rows.get(), rows.get() + planeBytes / sizeof(T), rows.get() + 2 * (planeBytes / sizeof(T))};
    ColourCache cache;
    const bool cached = sizeof(T) == 1 && (space == kLab || space == kSpherical);
    if (cached && !cache.open()) return ZZV_ERR_NO_MEMORY;
    const zzv::RowKernelTable &kernels = zzv::RowKernels();
    zzv::WalkOptions options;
    options.allRows = true;
    options.raw = true;
    options.readOnly = true;
    return zzv::EachRow<T>(
        work,
        [&](zzv::RowSpan<T> &row) {
            /* Plane rows written where they are stored when they may be. */
            T *into[3];
            bool stored = true;
            for (int32_t k = 0; k < 3; ++k) {
                into[k] =
                    reinterpret_cast<T *>(zzv::StoredRowBytes(planes[k], row.y, 0, static_cast<uint32_t>(planeBytes)));
                stored = stored && into[k];
            }
            if (!stored) into[0] = p[0], into[1] = p[1], into[2] = p[2];
            const T *s = row.samples;
            if (sizeof(T) == 1 && !cached) {
                uint8_t *out[3] = {reinterpret_cast<uint8_t *>(into[0]), reinterpret_cast<uint8_t *>(into[1]),
                                   reinterpret_cast<uint8_t *>(into[2])};
                kernels.separate24(reinterpret_cast<const uint8_t *>(s), w, static_cast<int32_t>(space), out);
            } else {
                for (int32_t x = 0; x < w; ++x, s += 3) {
                    T v[3];
                    if constexpr (sizeof(T) == 1)
                        cache.convert(space, s[0], s[1], s[2], v);
                    else
                        Convert16(space, s[0], s[1], s[2], v);
                    into[0][x] = v[0], into[1][x] = v[1], into[2][x] = v[2];
                }
            }
            for (int32_t k = 0; !stored && k < 3; ++k) {
                const int32_t r = PutPlaneRow(planes[k], p[k], row.y, static_cast<uint32_t>(planeBytes));
                if (r != ZZV_SUCCESS) return r;
            }
            return ZZV_SUCCESS;
        },
        options);
}

}  // namespace

ZZV_API(int32_t) V_IntColorSeparateBitmap(BitmapHandle *bitmap, BitmapHandle **planes, uint32_t structSize,
                                          uint32_t colorSpace) {
    int32_t r = zzv::CheckBitmap(bitmap, zzv::kRejectSigned);
    if (r != ZZV_SUCCESS) return r;
    if (!planes || !planes[0] || !planes[1] || !planes[2] || (colorSpace == 1 && !planes[3])) return ZZV_ERR_PARAMETER;
    if (structSize != ZZV_BITMAP_SIZE && structSize != ZZV_BITMAP_SIZE_OLD) return ZZV_ERR_STRUCT_SIZE;
    if (colorSpace > 9) return ZZV_ERR_PARAMETER;
    const int32_t count = colorSpace == 1 ? 4 : 3;
    /* Each plane gets pixel data of its own: a plane given twice, or the
       source given as a plane, would lose what was made in it. */
    for (int32_t k = 0; k < count; ++k) {
        if (planes[k] == bitmap) return ZZV_ERR_PARAMETER;
        for (int32_t j = 0; j < k; ++j)
            if (planes[j] == planes[k]) return ZZV_ERR_PARAMETER;
    }
    const int32_t bits = bitmap->BitsPerPixel > 32 ? 16 : 8;
    if (colorSpace < 5) {
        /* The display path reads the lookup table in use: it must cover the
           significant field's values. */
        if (bitmap->ColorOrder == ZZV_ORDER_GRAY && bitmap->LUT && (bitmap->Flags & ZZV_FLAG_USE_LUT) &&
            (r = zzv::CheckLutLengths(bitmap, zzv::LutEntriesNeeded(bitmap), false)) != ZZV_SUCCESS)
            return r;
        uint32_t state = 0;
        if ((r = KrnAccessBitmap(bitmap, &state)) != ZZV_SUCCESS) return r;
        KrnReleaseBitmap(bitmap, state, 1);
        zzv::NormalizeHighBit(bitmap);
        Planes made(planes, count);
        if ((r = made.create(bitmap, structSize, bits)) != ZZV_SUCCESS) return r;
        if ((r = SeparateByDisplay(bitmap, made, colorSpace, bits)) != ZZV_SUCCESS) return r;
        made.succeeded();
        return ZZV_SUCCESS;
    }

    zzv::Work work;
    r = work.open(bitmap, IP_KEEP_COLOR | IP_WHOLE_RUNS);
    if (r == ZZV_NOTHING_TO_PROCESS) return V_NoProcessingNeeded();
    if (r != ZZV_SUCCESS) return r;
    Planes made(planes, count);
    if ((r = made.create(bitmap, structSize, bits)) != ZZV_SUCCESS) return work.close(r);
    if ((r = work.progressOverClip(0, 100)) != ZZV_SUCCESS) return work.close(r);
    r = zzv::WithSampleType(work, [&](auto *type) {
        using T = std::remove_pointer_t<decltype(type)>;
        return OwnRows<T>(work, made, colorSpace);
    });
    if (r != ZZV_SUCCESS) return work.close(r);
    made.succeeded();
    return work.finish(r);
}

#include "png_io.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zuzivozod/result_text.h"

namespace zzvtool {
namespace {

struct PngError {
    char message[256];
};

void OnPngError(png_structp png, png_const_charp text) {
    auto *e = static_cast<PngError *>(png_get_error_ptr(png));
    std::snprintf(e->message, sizeof(e->message), "%s", text);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

struct Decoded {
    png_uint_32 width = 0, height = 0;
    int depth = 0, type = 0;
    int sigGray = 0;
    std::vector<png_color> palette;
    size_t rowBytes = 0;
    std::vector<unsigned char> pixels;
    std::vector<png_bytep> rows;
};

/* Decoded images up to this many bytes (a 16384 x 16384 RGBA image at 8 bits). */
constexpr size_t kMaxDecodedBytes = size_t{1} << 30;

/* All libpng work happens here; nothing with a destructor is created after
   setjmp (an error longjmps back), the row pointers live in *d. */
bool Decode(FILE *file, Decoded *d, int wantBits, std::string *error) {
    PngError err{};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, OnPngError, OnPngWarning);
    if (!png) return *error = "out of memory", false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        *error = std::string("not a readable PNG file: ") + err.message;
        return false;
    }
    png_init_io(png, file);
    png_set_user_limits(png, 1u << 15, 1u << 15);
    png_read_info(png, info);
    d->width = png_get_image_width(png, info);
    d->height = png_get_image_height(png, info);
    d->depth = png_get_bit_depth(png, info);
    d->type = png_get_color_type(png, info);
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
    if (d->type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp pal = nullptr;
        int n = 0;
        if (png_get_PLTE(png, info, &pal, &n)) d->palette.assign(pal, pal + n);
    }
    if (d->type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_strip_alpha(png);
        d->type = PNG_COLOR_TYPE_GRAY;
    }
    if (d->type == PNG_COLOR_TYPE_RGB || d->type == PNG_COLOR_TYPE_RGB_ALPHA) png_set_bgr(png);
    if (d->depth == 16) png_set_swap(png);
    png_color_8p sig = nullptr;
    if (d->type == PNG_COLOR_TYPE_GRAY && d->depth == 16 && png_get_sBIT(png, info, &sig) && sig &&
        sig->gray == 12) {
        d->sigGray = 12;
        png_set_shift(png, sig);
    } else if (wantBits == 12 && d->type == PNG_COLOR_TYPE_GRAY && d->depth == 16) {
        png_color_8 s{};
        s.gray = 12;
        png_set_shift(png, &s);
        d->sigGray = 12;
    }
    png_read_update_info(png, info);
    d->rowBytes = png_get_rowbytes(png, info);
    if (d->rowBytes == 0 || d->height > kMaxDecodedBytes / d->rowBytes) {
        png_destroy_read_struct(&png, &info, nullptr);
        *error = "the image is too large (more than 1 GiB of pixels)";
        return false;
    }
    d->pixels.resize(d->rowBytes * d->height);
    d->rows.resize(d->height);
    for (png_uint_32 y = 0; y < d->height; ++y) d->rows[y] = d->pixels.data() + y * d->rowBytes;
    png_read_image(png, d->rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

bool LoadPng(const std::string &path, BitmapHandle *bitmap, const LoadOptions &options, std::string *error) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return *error = "cannot open " + path + ": " + std::strerror(errno), false;
    Decoded d;
    bool ok = Decode(file, &d, options.bits, error);
    std::fclose(file);
    if (!ok) return false;

    int bits = 0, order = 1;
    std::vector<RGBQUAD> palette;
    const bool gray = d.type == PNG_COLOR_TYPE_GRAY;
    if (d.type == PNG_COLOR_TYPE_PALETTE) {
        bits = d.depth;
        for (const png_color &c : d.palette) palette.push_back(RGBQUAD{c.blue, c.green, c.red, 0});
    } else if (gray && d.depth < 8) {
        bits = d.depth;  // low-depth gray: a palette bitmap with a gray ramp
        int n = 1 << d.depth;
        for (int i = 0; i < n; ++i) {
            uint8_t v = static_cast<uint8_t>(i * 255 / (n - 1));
            palette.push_back(RGBQUAD{v, v, v, 0});
        }
    } else if (gray) {
        bits = d.depth == 8 ? 8 : (d.sigGray == 12 ? 12 : 16);
        order = 2;
    } else if (d.type == PNG_COLOR_TYPE_RGB) {
        bits = d.depth == 8 ? 24 : 48;
    } else if (d.type == PNG_COLOR_TYPE_RGB_ALPHA) {
        bits = d.depth == 8 ? 32 : 64;
    } else {
        return *error = "unsupported PNG colour type", false;
    }
    if (options.bits != 0 && options.bits != bits)
        return *error = "--bits " + std::to_string(options.bits) + " does not fit this image", false;
    if (options.isSigned && order != 2) return *error = "--signed needs gray data (8, 12 or 16 bits)", false;
    if ((options.lowBit != -2 || options.highBit != -2) && order != 2)
        return *error = "--low-bit/--high-bit need gray data (8, 12 or 16 bits)", false;
    {
        const int low = options.lowBit == -2 ? 0 : options.lowBit;
        const int high = options.highBit == -2 || options.highBit == -1 ? bits - 1 : options.highBit;
        if (low < 0 || high >= bits || low > high)
            return *error = "the significant bits must satisfy 0 <= low-bit <= high-bit < " + std::to_string(bits), false;
    }
    // The kernel copies 2^bits entries: pad a short palette with black.
    if (bits <= 8 && order != 2) palette.resize(size_t{1} << bits, RGBQUAD{0, 0, 0, 0});

    std::memset(bitmap, 0, sizeof(*bitmap));
    int32_t r = KrnCreateBitmap(bitmap, 216, 1, static_cast<int32_t>(d.width), static_cast<int32_t>(d.height), bits,
                                order, palette.empty() ? nullptr : palette.data(), 1, 0, nullptr);
    if (r != 1) {
        const char *text = ZzvResultMessage(r);
        return *error = "the kernel could not create the bitmap: result " + std::to_string(r) + ": " +
                        (text ? text : "unknown code"), false;
    }
    std::vector<uint8_t> row(static_cast<size_t>(bitmap->BytesPerLine) + 4, 0);
    for (png_uint_32 y = 0; y < d.height; ++y) {
        const unsigned char *src = d.pixels.data() + y * d.rowBytes;
        std::fill(row.begin(), row.end(), 0);
        if (bits == 12) {
            for (png_uint_32 x = 0; x < d.width; ++x) {
                unsigned v = (src[2 * x] | (src[2 * x + 1] << 8)) & 0xFFF;
                size_t g = (x / 2) * 3;
                if (x % 2 == 0) {
                    row[g] = static_cast<uint8_t>(v);
                    row[g + 1] = static_cast<uint8_t>((row[g + 1] & 0xF0) | (v >> 8));
                } else {
                    row[g + 1] = static_cast<uint8_t>((row[g + 1] & 0x0F) | ((v & 0xF) << 4));
                    row[g + 2] = static_cast<uint8_t>(v >> 4);
                }
            }
        } else {
            std::memcpy(row.data(), src, d.rowBytes < row.size() ? d.rowBytes : row.size());
        }
        if (KrnPutBitmapRow(bitmap, row.data(), static_cast<int32_t>(y), static_cast<uint32_t>(bitmap->BytesPerLine)) < 1) {
            KrnFreeBitmap(bitmap);
            return *error = "the kernel refused a row", false;
        }
    }
    if (options.isSigned) bitmap->Flags |= ZZV_FLAG_SIGNED;
    if (options.lowBit != -2) bitmap->LowBit = options.lowBit;
    if (options.highBit != -2) bitmap->HighBit = options.highBit;
    return true;
}

namespace {

/* The palette of 2^bits entries is the ramp a low-depth gray PNG loads with. */
bool GrayRamp(const BitmapHandle *b) {
    const int n = 1 << b->BitsPerPixel;
    if (b->ColorCount != n) return false;
    RGBQUAD q[256] = {};
    if (KrnGetBitmapColors(b, 0, n, q) != 1) return false;
    for (int i = 0; i < n; ++i) {
        const int v = i * 255 / (n - 1);
        if (q[i].rgbRed != v || q[i].rgbGreen != v || q[i].rgbBlue != v) return false;
    }
    return true;
}

bool Encode(FILE *file, const BitmapHandle *b, const std::vector<std::vector<unsigned char>> &rows, std::string *error) {
    PngError err{};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, OnPngError, OnPngWarning);
    if (!png) return *error = "out of memory", false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        *error = std::string("PNG write failed: ") + err.message;
        return false;
    }
    png_init_io(png, file);
    const int bits = b->BitsPerPixel;
    const bool gray = b->ColorOrder == ZZV_ORDER_GRAY;
    int type, depth;
    if (bits < 8 && !gray && GrayRamp(b)) {
        type = PNG_COLOR_TYPE_GRAY;  // low-depth gray loads as a ramp palette; write it back as gray
        depth = bits;
    } else if (bits <= 8 && !gray) {
        type = PNG_COLOR_TYPE_PALETTE;
        depth = bits;
    } else if (gray) {
        type = PNG_COLOR_TYPE_GRAY;
        depth = bits == 8 ? 8 : 16;
    } else if (bits == 24 || bits == 48) {
        type = PNG_COLOR_TYPE_RGB;
        depth = bits == 24 ? 8 : 16;
    } else {
        type = PNG_COLOR_TYPE_RGB_ALPHA;
        depth = bits == 32 ? 8 : 16;
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(b->Width), static_cast<png_uint_32>(b->Height), depth, type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color pal[256];
    if (type == PNG_COLOR_TYPE_PALETTE) {
        RGBQUAD q[256] = {};
        int n = b->ColorCount > 0 && b->ColorCount <= 256 ? b->ColorCount : (1 << bits);
        KrnGetBitmapColors(b, 0, n, q);
        for (int i = 0; i < n; ++i) pal[i] = png_color{q[i].rgbRed, q[i].rgbGreen, q[i].rgbBlue};
        png_set_PLTE(png, info, pal, n);
    }
    png_color_8 sig{};
    if (bits == 12) {
        sig.gray = 12;
        png_set_sBIT(png, info, &sig);
    }
    png_write_info(png, info);
    if (bits == 12) png_set_shift(png, &sig);
    if (depth == 16) png_set_swap(png);
    if (type == PNG_COLOR_TYPE_RGB || type == PNG_COLOR_TYPE_RGB_ALPHA) png_set_bgr(png);
    for (const auto &r : rows) png_write_row(png, r.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool SavePng(const std::string &path, const BitmapHandle *b, std::string *error) {
    const int bits = b->BitsPerPixel;
    const bool gray = b->ColorOrder == ZZV_ORDER_GRAY;
    const bool supported = (!gray && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) ||
                           (gray && (bits == 8 || bits == 12 || bits == 16)) ||
                           (!gray && (bits == 24 || bits == 32 || bits == 48 || bits == 64) &&
                            b->ColorOrder == ZZV_ORDER_BGR);
    if (!supported) return *error = "this bitmap format cannot be written as PNG", false;
    std::vector<std::vector<unsigned char>> rows(static_cast<size_t>(b->Height));
    std::vector<uint8_t> raw(static_cast<size_t>(b->BytesPerLine) + 4);
    for (int32_t y = 0; y < b->Height; ++y) {
        if (KrnGetBitmapRow(b, raw.data(), y, static_cast<uint32_t>(b->BytesPerLine)) < 1)
            return *error = "the kernel refused a row", false;
        auto &out = rows[static_cast<size_t>(y)];
        if (bits == 12) {
            out.resize(static_cast<size_t>(b->Width) * 2);
            for (int32_t x = 0; x < b->Width; ++x) {
                size_t g = static_cast<size_t>(x / 2) * 3;
                unsigned v = (x % 2 == 0) ? (raw[g] | ((raw[g + 1] & 0x0F) << 8)) : ((raw[g + 1] >> 4) | (raw[g + 2] << 4));
                out[2 * x] = static_cast<unsigned char>(v);
                out[2 * x + 1] = static_cast<unsigned char>(v >> 8);
            }
        } else {
            size_t n = (static_cast<size_t>(b->Width) * static_cast<size_t>(bits) + 7) / 8;
            out.assign(raw.begin(), raw.begin() + static_cast<long>(n));
        }
    }
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return *error = std::string("cannot create ") + path + ": " + std::strerror(errno), false;
    bool ok = Encode(file, b, rows, error);
    if (std::fclose(file) != 0) ok = false;
    if (!ok) std::remove(path.c_str());
    return ok;
}

}  // namespace zzvtool

/*
 * Converts between PNG streams and the kernel's bitmaps through libpng, and reads bitmap rows back
 * as plain numbers. Loading runs from signature check to full decode in memory, then choice of a
 * bitmap format, then a row-by-row copy into the kernel; saving collects the rows first and
 * encodes them afterwards. Kernel rows hold colour as blue, green, red, 16-bit samples low byte
 * first, and 12-bit gray as two pixels in three bytes, so both directions reorder or repack.
 * PngKind carries from load to save the one fact the bitmap cannot express: that the source was
 * gray with alpha.
 */
#include "png_io.h"

#include <png.h>
#include <sys/stat.h>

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

// libpng requires that its error handler does not return, so this jumps back to the setjmp in
// Decode or Encode. The text is copied first, cut to 255 characters if longer, into the PngError
// on that function's stack, which is still live when the jump lands.
void OnPngError(png_structp png, png_const_charp text) {
    auto *e = static_cast<PngError *>(png_get_error_ptr(png));
    std::snprintf(e->message, sizeof(e->message), "%s", text);
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which prints to stderr; a warning neither stops the work nor
// reaches the caller.
void OnPngWarning(png_structp, png_const_charp) {}

// Result of Decode. depth and type describe the pixels after libpng's transformations, while
// grayAlpha and indexed describe the PNG as stored. rows points into pixels, so pixels must not be
// resized once rows is filled.
struct Decoded {
    png_uint_32 width = 0, height = 0;
    int depth = 0, type = 0;
    int sigGray = 0;
    bool grayAlpha = false, indexed = false;
    std::vector<png_color> palette;
    size_t rowBytes = 0;
    std::vector<unsigned char> pixels;
    std::vector<png_bytep> rows;
};

/* Decoded images up to this many bytes (a 16384 x 16384 RGBA image at 8 bits). */
constexpr size_t kMaxDecodedBytes = size_t{1} << 30;

/* All libpng work happens here; nothing with a destructor is created after
   setjmp (an error longjmps back), the row pointers live in *d. The caller
   has read and checked the 8 signature bytes. */
bool Decode(FILE *file, Decoded *d, const LoadOptions &options, const std::string &name, std::string *error) {
    PngError err{};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, OnPngError, OnPngWarning);
    if (!png) return *error = "out of memory", false;
    png_infop info = png_create_info_struct(png);
    // Control arrives here a second time when OnPngError jumps, so this one block cleans up for
    // every libpng failure below. png and info are not changed after setjmp, which keeps their
    // values defined after the jump.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (std::feof(file))
            *error = name + " is truncated: the PNG data ends early";
        else
            *error = name + " holds damaged PNG data (" + err.message + ")";
        return false;
    }
    png_init_io(png, file);
    // The 8 signature bytes are already consumed from the stream; without this libpng would look
    // for them again and reject the file.
    png_set_sig_bytes(png, 8);
    // Width and height are each limited to 32768, so a header with huge dimensions fails before
    // any pixel memory is requested.
    png_set_user_limits(png, 1u << 15, 1u << 15);
    png_read_info(png, info);
    d->width = png_get_image_width(png, info);
    d->height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info), type = png_get_color_type(png, info);
    // Taken from the stored format before any expansion is requested, so it stays true even when
    // the pixels are later delivered as colour or 8-bit gray.
    d->indexed = type == PNG_COLOR_TYPE_PALETTE || (type == PNG_COLOR_TYPE_GRAY && depth < 8);
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp pal = nullptr;
        int n = 0;
        // The entries are copied because pal points to memory that libpng owns and releases with
        // info.
        if (png_get_PLTE(png, info, &pal, &n)) d->palette.assign(pal, pal + n);
    }
    if (options.depth != 0 || options.expandIndexed) {
        // Expanded: palette to colour (transparency to alpha), low-depth gray to 8 bits.
        if (type == PNG_COLOR_TYPE_PALETTE) {
            png_set_palette_to_rgb(png);
            if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
        }
        if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        // Widening repeats the byte, 0xAB becoming 0xABAB, so the result reads the same in either
        // byte order and needs no swap below.
        if (options.depth == 16 && depth < 16) png_set_expand_16(png);
        if (options.depth == 8 && depth == 16) png_set_scale_16(png);
    }
    // Gray+alpha has no bitmap kind of its own: it becomes colour with alpha.
    if (type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
        d->grayAlpha = true;
    }
    // PNG stores 16-bit samples high byte first and the kernel rows want the low byte first.
    // Samples being reduced to 8 bits have no byte order left to change.
    if (depth == 16 && options.depth != 8) png_set_swap(png);
    png_color_8p sig = nullptr;
    if (type == PNG_COLOR_TYPE_GRAY && depth == 16 && options.depth != 8) {
        // Twelve significant bits in a 16-bit gray file are shifted down to 0..4095, for example
        // 0xABC0 to 0xABC. This happens when the file's sBIT chunk says 12 or, failing that, when
        // the caller asks for 12 bits. libpng copies the shift values, so the local struct may go
        // out of scope.
        if (png_get_sBIT(png, info, &sig) && sig && sig->gray == 12) {
            d->sigGray = 12;
            png_set_shift(png, sig);
        } else if (options.bits == 12) {
            png_color_8 s{};
            s.gray = 12;
            png_set_shift(png, &s);
            d->sigGray = 12;
        }
    }
    const bool expand = options.depth != 0 || options.expandIndexed;
    if ((type & PNG_COLOR_MASK_COLOR) || d->grayAlpha) {
        // Palette indices that are not expanded have no channels to reorder; their colours are put
        // in kernel order when LoadPng builds the palette.
        if (type != PNG_COLOR_TYPE_PALETTE || expand) png_set_bgr(png);
    }
    // Applies the requested transformations to info. The type, depth and row size must be read
    // after this call, since the buffer is sized for the transformed rows and LoadPng picks the
    // bitmap format from them.
    png_read_update_info(png, info);
    d->type = png_get_color_type(png, info);
    d->depth = png_get_bit_depth(png, info);
    d->rowBytes = png_get_rowbytes(png, info);
    // Dividing instead of multiplying keeps the test free of overflow. With 65536 bytes per row
    // the limit is 2^30 / 65536 = 16384 rows: 16384 pass and 16385 are refused.
    if (d->rowBytes == 0 || d->height > kMaxDecodedBytes / d->rowBytes) {
        png_destroy_read_struct(&png, &info, nullptr);
        *error = name + " is too large (more than 1 GiB of pixels)";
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

/* Opens path ("-": standard input) and checks the PNG signature, so that a
   missing, empty, directory or non-PNG input says what it is. */
FILE *OpenPng(const std::string &path, const std::string &name, std::string *error) {
    // On success the stream is returned positioned after the 8 signature bytes, which Decode
    // relies on; nothing seeks back, so a pipe works too. On failure the stream is closed here,
    // except standard input, which is left open.
    FILE *file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!file) return *error = "cannot open " + name + ": " + std::strerror(errno), nullptr;
    struct stat st;
    // Opening a directory for reading can succeed on POSIX systems and only the read fails, so it
    // is recognised before reading.
    if (fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (file != stdin) std::fclose(file);
        return *error = name + " is a directory, not a PNG file", nullptr;
    }
    unsigned char sig[8];
    const size_t n = std::fread(sig, 1, sizeof sig, file);
    if (n == sizeof sig && png_sig_cmp(sig, 0, sizeof sig) == 0) return file;
    // The message is built before fclose, which could change errno. An input of 1 to 7 bytes ends
    // in the last branch and is reported as not being a PNG.
    if (n == 0 && std::ferror(file))
        *error = "cannot read " + name + ": " + std::strerror(errno);
    else if (n == 0)
        *error = name + " is empty";
    else
        *error = name + " is not a PNG file (zzv reads and writes PNG only)";
    if (file != stdin) std::fclose(file);
    return nullptr;
}

}  // namespace

// Picks the bitmap format from the decoded type and depth, checks the caller's options against it,
// then creates the bitmap and fills it. The kernel is not called until the options have passed, so
// a rejected option leaves *bitmap untouched. kind may be null; when given, it is set as soon as
// decoding succeeds, even if a later step fails.
bool LoadPng(const std::string &path, BitmapHandle *bitmap, const LoadOptions &options, std::string *error,
             PngKind *kind) {
    const std::string name = path == "-" ? std::string("standard input") : path;
    FILE *file = OpenPng(path, name, error);
    if (!file) return false;
    Decoded d;
    bool ok = Decode(file, &d, options, name, error);
    if (file != stdin) std::fclose(file);
    if (!ok) return false;
    if (kind) kind->grayAlpha = d.grayAlpha, kind->indexed = d.indexed;

    // order 2 marks gray data of 8 bits or more; palette and colour bitmaps, including gray below
    // 8 bits, keep order 1.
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
            // Spreads the levels evenly over 0..255: 2-bit gray gives 0, 85, 170, 255 and 4-bit
            // gray gives steps of 17. GrayRamp repeats this formula to recognise such a palette on
            // saving, so the two must stay equal.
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
        return *error = name + ": unsupported PNG colour type", false;
    }
    // A requested depth is a check, not a conversion: apart from 12-bit gray, which Decode has
    // already handled, it must equal the depth the PNG produced.
    if (options.bits != 0 && options.bits != bits)
        return *error = "--bits " + std::to_string(options.bits) + " does not fit " + name, false;
    if (options.isSigned && order != 2) return *error = "--signed needs gray data (8, 12 or 16 bits)", false;
    if ((options.lowBit != -2 || options.highBit != -2) && order != 2)
        return *error = "--low-bit/--high-bit need gray data (8, 12 or 16 bits)", false;
    {
        // -2 means the option was not given, and -1 for the high bit means the top bit. For 12-bit
        // data the defaults give 0 and 11; a high bit of 12 is refused.
        const int low = options.lowBit == -2 ? 0 : options.lowBit;
        const int high = options.highBit == -2 || options.highBit == -1 ? bits - 1 : options.highBit;
        if (low < 0 || high >= bits || low > high)
            return *error = "the significant bits must satisfy 0 <= low-bit <= high-bit < " + std::to_string(bits),
                   false;
    }
    // The kernel copies 2^bits entries: pad a short palette with black.
    if (bits <= 8 && order != 2) palette.resize(size_t{1} << bits, RGBQUAD{0, 0, 0, 0});

    // Earlier contents of the handle are overwritten without being freed, so the caller must not
    // pass one that still owns a bitmap.
    std::memset(bitmap, 0, sizeof(*bitmap));
    int32_t r = KrnCreateBitmap(bitmap, 216, 1, static_cast<int32_t>(d.width), static_cast<int32_t>(d.height), bits,
                                order, palette.empty() ? nullptr : palette.data(), 1, 0, nullptr);
    if (r != 1) {
        const char *text = ZzvResultMessage(r);
        return *error = "the kernel could not create the bitmap: result " + std::to_string(r) + ": " +
                        (text ? text : "unknown code"),
               false;
    }
    // The line length is known only once the kernel has created the bitmap. The buffer is cleared
    // for each row, so padding bytes and the unused half of a 12-bit group at an odd width are
    // zero.
    std::vector<uint8_t> row(static_cast<size_t>(bitmap->BytesPerLine) + 4, 0);
    for (png_uint_32 y = 0; y < d.height; ++y) {
        const unsigned char *src = d.pixels.data() + y * d.rowBytes;
        std::fill(row.begin(), row.end(), 0);
        if (bits == 12) {
            for (png_uint_32 x = 0; x < d.width; ++x) {
                // Packs two pixels into three bytes: 0xABC and 0xDEF become BC FA DE. The even
                // pixel fills the first byte and the low half of the second; the odd pixel fills
                // the high half of the second and the third.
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
            // The decoded row and the kernel's line can differ in length because of padding, so
            // the copy stops at the shorter of the two.
            std::memcpy(row.data(), src, d.rowBytes < row.size() ? d.rowBytes : row.size());
        }
        if (KrnPutBitmapRow(bitmap, row.data(), static_cast<int32_t>(y), static_cast<uint32_t>(bitmap->BytesPerLine)) <
            1) {
            // The bitmap already exists at this point, so it is released before reporting failure;
            // the caller has nothing to free when LoadPng returns false.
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
    // Needs a depth from 1 to 8, so that n - 1 is not zero and the colours fit in q. One differing
    // entry is enough to fail: a 2-bit palette of 0, 85, 171, 255 is saved as a palette, not as
    // gray.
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

bool Encode(FILE *file, const BitmapHandle *b, bool grayAlpha, const std::vector<std::vector<unsigned char>> &rows,
            std::string *error, const RowProgress &progress) {
    PngError err{};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, OnPngError, OnPngWarning);
    if (!png) return *error = "out of memory", false;
    png_infop info = png_create_info_struct(png);
    // Landing point for OnPngError as in Decode. The row buffers belong to SavePng, so the jump
    // skips no destructor that would have to free them.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        *error = errno ? std::string(std::strerror(errno)) : std::string("PNG write failed: ") + err.message;
        return false;
    }
    png_init_io(png, file);
    const int bits = b->BitsPerPixel;
    const bool gray = b->ColorOrder == ZZV_ORDER_GRAY;
    int type, depth;
    // Must be tested first: the bitmap itself is still 32 or 64-bit colour and would otherwise
    // fall through to RGB with alpha.
    if (grayAlpha) {
        type = PNG_COLOR_TYPE_GRAY_ALPHA;
        depth = bits == 32 ? 8 : 16;
    } else if (bits < 8 && !gray && GrayRamp(b)) {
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
        // A colour count outside 1..256 is replaced by the full size for the depth, for example 16
        // entries at 4 bits.
        int n = b->ColorCount > 0 && b->ColorCount <= 256 ? b->ColorCount : (1 << bits);
        KrnGetBitmapColors(b, 0, n, q);
        for (int i = 0; i < n; ++i) pal[i] = png_color{q[i].rgbRed, q[i].rgbGreen, q[i].rgbBlue};
        png_set_PLTE(png, info, pal, n);
    }
    png_color_8 sig{};
    if (bits == 12) {
        sig.gray = 12;
        // sBIT is part of the header, so it has to be set before png_write_info. It is also what
        // makes Decode bring the file back as 12-bit gray without an option.
        png_set_sBIT(png, info, &sig);
    }
    png_write_info(png, info);
    // Scales 12 bits up to the full 16-bit range by repeating the top bits: 0xABC is written as
    // 0xABCA and 4095 as 65535. The shift down by 4 on loading restores the exact value.
    if (bits == 12) png_set_shift(png, &sig);
    if (depth == 16) png_set_swap(png);
    if (type == PNG_COLOR_TYPE_RGB || type == PNG_COLOR_TYPE_RGB_ALPHA) png_set_bgr(png);
    // Drops an errno left by earlier calls, because the error block above prefers errno to
    // libpng's own text.
    errno = 0;
    for (size_t y = 0; y < rows.size(); ++y) {
        png_write_row(png, rows[y].data());
        // Reports after each 64 rows and after the last one: 100 rows give calls with 64 and 100.
        if (progress && (y % 64 == 63 || y + 1 == rows.size()))
            progress(static_cast<int64_t>(y + 1), static_cast<int64_t>(rows.size()));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

/* Every pixel of a 32/64-bit colour bitmap has equal red, green and blue. */
bool AllGray(const BitmapHandle *b) {
    // Walks ReadSamples' red, green, blue, alpha groups, ignoring alpha, and stops at the first
    // coloured pixel. A row that cannot be read counts as not gray.
    std::vector<uint32_t> s;
    for (int32_t y = 0; y < b->Height; ++y) {
        if (!ReadSamples(b, y, &s)) return false;
        for (size_t i = 0; i + 3 < s.size(); i += 4)
            if (s[i] != s[i + 1] || s[i] != s[i + 2]) return false;
    }
    return true;
}

}  // namespace

// Fetches and repacks all rows before Encode starts, so an unsupported format or a refused row
// fails before anything is written, at the cost of holding a second copy of the image. The caller
// keeps ownership of file, which is flushed but not closed.
bool SavePng(FILE *file, const BitmapHandle *b, const PngKind &kind, std::string *error, const RowProgress &progress) {
    const int bits = b->BitsPerPixel;
    const bool gray = b->ColorOrder == ZZV_ORDER_GRAY;
    const bool supported =
        (!gray && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) ||
        (gray && (bits == 8 || bits == 12 || bits == 16)) ||
        (!gray && (bits == 24 || bits == 32 || bits == 48 || bits == 64) && b->ColorOrder == ZZV_ORDER_BGR);
    if (!supported) return *error = "this bitmap format cannot be written as PNG", false;
    // Gray+alpha input goes back as gray+alpha unless the work made it colour.
    const bool grayAlpha = kind.grayAlpha && (bits == 32 || bits == 64) && AllGray(b);
    std::vector<std::vector<unsigned char>> rows(static_cast<size_t>(b->Height));
    std::vector<uint8_t> raw(static_cast<size_t>(b->BytesPerLine) + 4);
    for (int32_t y = 0; y < b->Height; ++y) {
        if (KrnGetBitmapRow(b, raw.data(), y, static_cast<uint32_t>(b->BytesPerLine)) < 1)
            return *error = "the kernel refused a row", false;
        auto &out = rows[static_cast<size_t>(y)];
        if (grayAlpha) {
            const size_t bytes = bits == 32 ? 1 : 2;  // green and alpha of B, G, R, A
            out.resize(static_cast<size_t>(b->Width) * 2 * bytes);
            for (size_t x = 0; x < static_cast<size_t>(b->Width); ++x)
                for (size_t k = 0; k < bytes; ++k) {
                    // Any of the three equal colour channels would do. For pixel 1 at 64 bits,
                    // green is at bytes 10-11 and alpha at 14-15; they go to bytes 4-5 and 6-7.
                    out[(2 * x) * bytes + k] = raw[(4 * x + 1) * bytes + k];
                    out[(2 * x + 1) * bytes + k] = raw[(4 * x + 3) * bytes + k];
                }
        } else if (bits == 12) {
            out.resize(static_cast<size_t>(b->Width) * 2);
            for (int32_t x = 0; x < b->Width; ++x) {
                size_t g = static_cast<size_t>(x / 2) * 3;
                // Reverses the packing in LoadPng: BC FA DE gives 0xABC and 0xDEF. Each value is
                // stored low byte first, as Encode's byte swap expects.
                unsigned v =
                    (x % 2 == 0) ? (raw[g] | ((raw[g + 1] & 0x0F) << 8)) : ((raw[g + 1] >> 4) | (raw[g + 2] << 4));
                out[2 * x] = static_cast<unsigned char>(v);
                out[2 * x + 1] = static_cast<unsigned char>(v >> 8);
            }
        } else {
            // Rounds up to whole bytes and leaves out the kernel's line padding: 5 pixels at 4
            // bits are 20 bits, so 3 bytes.
            size_t n = (static_cast<size_t>(b->Width) * static_cast<size_t>(bits) + 7) / 8;
            out.assign(raw.begin(), raw.begin() + static_cast<long>(n));
        }
    }
    if (!Encode(file, b, grayAlpha, rows, error, progress)) return false;
    // Buffered output may fail only when flushed, for example on a full disk, so success is not
    // reported before this.
    if (std::fflush(file) != 0 || std::ferror(file)) return *error = std::strerror(errno), false;
    return true;
}

// Replaces *samples with one row of values, interleaved by pixel: one value for gray or a gray
// palette, otherwise red, green, blue and, at 32 or 64 bits, alpha. Palette pixels yield their
// colours, not their indices. If the row cannot be read, *samples is left as it was.
bool ReadSamples(const BitmapHandle *b, int32_t y, std::vector<uint32_t> *samples) {
    std::vector<uint8_t> raw(static_cast<size_t>(b->BytesPerLine) + 4);
    if (KrnGetBitmapRow(b, raw.data(), y, static_cast<uint32_t>(b->BytesPerLine)) < 1) return false;
    const size_t w = static_cast<size_t>(b->Width);
    const int bits = b->BitsPerPixel;
    samples->clear();
    auto u16 = [&](size_t i) { return static_cast<uint32_t>(raw[2 * i] | raw[2 * i + 1] << 8); };
    if (b->ColorOrder == ZZV_ORDER_GRAY) {
        for (size_t x = 0; x < w; ++x) {
            if (bits == 8) {
                samples->push_back(raw[x]);
            } else if (bits == 16) {
                samples->push_back(u16(x));
            } else {
                const size_t g = (x / 2) * 3;
                samples->push_back(x % 2 == 0 ? (raw[g] | ((raw[g + 1] & 0x0Fu) << 8))
                                              : ((raw[g + 1] >> 4) | (raw[g + 2] << 4)));
            }
        }
    } else if (bits <= 8) {
        RGBQUAD q[256] = {};
        KrnGetBitmapColors(b, 0, 1 << bits, q);
        const bool grayPalette = KrnIsGrayBitmap(b) != 0;
        for (size_t x = 0; x < w; ++x) {
            // The leftmost pixel sits in the highest bits of a byte. At 2 bits, pixel 5 starts at
            // bit 10: byte 1, shifted right by 8 - 2 - 2 = 4, then masked with 3.
            const unsigned i = (raw[x * bits / 8] >> (8 - bits - (x * bits) % 8)) & ((1u << bits) - 1);
            if (grayPalette) {
                samples->push_back(q[i].rgbRed);
            } else {
                samples->push_back(q[i].rgbRed), samples->push_back(q[i].rgbGreen), samples->push_back(q[i].rgbBlue);
            }
        }
    } else {
        const size_t ch = bits == 32 || bits == 64 ? 4 : 3;
        const bool wide = bits > 32;
        for (size_t x = 0; x < w; ++x) {
            const size_t p = x * ch;  // stored blue, green, red (, alpha)
            auto at = [&](size_t i) { return wide ? u16(p + i) : static_cast<uint32_t>(raw[p + i]); };
            samples->push_back(at(2)), samples->push_back(at(1)), samples->push_back(at(0));
            if (ch == 4) samples->push_back(at(3));
        }
    }
    return true;
}

// Number and order of the names must match the values ReadSamples produces per pixel, so a change
// to the cases in one needs the same change in the other.
std::vector<const char *> ChannelNames(const BitmapHandle *b) {
    if (b->ColorOrder == ZZV_ORDER_GRAY || (b->BitsPerPixel <= 8 && KrnIsGrayBitmap(b))) return {"gray"};
    if (b->BitsPerPixel == 32 || b->BitsPerPixel == 64) return {"red", "green", "blue", "alpha"};
    return {"red", "green", "blue"};
}

}  // namespace zzvtool

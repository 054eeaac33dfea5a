/* End-to-end tests of the command-line tool: small generated PNG files, the
   tool run as a program, and the same worker called directly on the same
   samples. PNG files are written and read here with libpng itself, not
   through the tool's own reader. */
#include <png.h>
#include <zlib.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zuzivozod/combine.h"
#include "zuzivozod/filters.h"
#include "zuzivozod/gaussian.h"
#include "zuzivozod/regions.h"
#include "zuzivozod/intensity.h"
#include "zuzivozod/points.h"
#include "zzv_test.h"

#ifndef ZZV_TOOL_PATH
#error "ZZV_TOOL_PATH names the zzv program"
#endif

namespace {

/* An image in plain samples: gray value or palette index per pixel, or blue,
   green, red (, alpha) per pixel. */
struct Image {
    int width = 0, height = 0;
    int depth = 8;                  /* PNG bit depth */
    int type = PNG_COLOR_TYPE_GRAY; /* PNG colour type */
    int sbit = 0;                   /* sBIT of gray data, 0 = none */
    std::vector<RGBQUAD> palette;
    // Samples lie row by row without padding: component c of pixel (x, y) is at (y * width + x) *
    // Channels(type) + c. Colour components are stored blue first, so WritePng and ReadPng both
    // reverse them against PNG's red-first order. In a 29-wide RGB image, green of pixel (2, 1) is
    // at (29 + 2) * 3 + 1 = 94.
    std::vector<int32_t> samples;
};

// Samples per pixel in the plain layout. Gray and palette types both fall through to 1, because a
// palette pixel is a single index. Gray with alpha gives 2, which matters in the readers and
// writers: their blue/red swap applies from 3 channels on, so gray stays ahead of alpha.
int Channels(int type) {
    return type == PNG_COLOR_TYPE_RGB          ? 3
           : type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
           : type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                               : 1;
}

// The same seed and arguments give the same image, so a test can compare the tool's output with a
// separately built bitmap. A negative maxValue means the full range of the depth, for example 255
// for 8 bits. The samples are drawn before the palette, so a change of size also changes the
// palette colours for the same seed.
Image Random(int w, int h, int depth, int type, uint32_t seed, int maxValue = -1) {
    Image im;
    im.width = w, im.height = h, im.depth = depth, im.type = type;
    if (maxValue < 0) maxValue = (1 << depth) - 1;
    std::mt19937 rng(seed);
    im.samples.resize(static_cast<size_t>(w) * h * Channels(type));
    // The modulus is maxValue + 1, so maxValue itself can occur. A maxValue of 0 gives rng() % 1
    // and hence an all-zero image, which the failure test uses as a region mask that selects
    // nothing.
    for (auto &s : im.samples) s = static_cast<int32_t>(rng() % (static_cast<uint32_t>(maxValue) + 1));
    // The palette is complete for the depth, for example 16 entries for 4 bits, whatever maxValue
    // says. That way any index the samples can hold has a colour; a test that wants a short
    // palette cuts it down afterwards.
    if (type == PNG_COLOR_TYPE_PALETTE)
        for (int i = 0; i < (1 << depth); ++i)
            im.palette.push_back(RGBQUAD{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0});
    return im;
}

// Packs the plain samples into PNG rows and writes them through libpng without transformations, so
// the stored codes are exactly the samples. The ASSERT macros return from this function alone: a
// failure is recorded, but the calling test carries on with its next statement.
void WritePng(const std::string &path, const Image &im) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by a longjmp to this point, where setjmp then returns a nonzero
    // value and the assertion fails. It has to be set before the first libpng call that can raise
    // an error on this structure.
    ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
    png_init_io(png, f);
    png_set_IHDR(png, info, im.width, im.height, im.depth, im.type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> pal;
    // RGBQUAD begins with blue and png_color with red, so the entries are rebuilt by field name;
    // copying the bytes would exchange red and blue.
    for (const RGBQUAD &q : im.palette) pal.push_back(png_color{q.rgbRed, q.rgbGreen, q.rgbBlue});
    if (!pal.empty()) png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
    // The palette and the sBIT entry must be in the info structure before png_write_info, which
    // writes the chunks that precede the pixel data. Just the gray field is filled, so sbit has a
    // meaning for gray images and not for colour ones.
    if (im.sbit) {
        png_color_8 s{};
        s.gray = static_cast<png_byte>(im.sbit);
        png_set_sBIT(png, info, &s);
    }
    png_write_info(png, info);
    const int ch = Channels(im.type);
    for (int y = 0; y < im.height; ++y) {
        // The bit count is rounded up to whole bytes, with one spare byte after it. For 13 pixels
        // of 1 bit that is (13 + 7) / 8 + 1 = 3 bytes. The row starts at zero because samples of
        // less than 8 bits are ORed into it, so old bits would show through.
        std::vector<png_byte> row((static_cast<size_t>(im.width) * ch * im.depth + 7) / 8 + 1, 0);
        for (int x = 0; x < im.width; ++x)
            for (int c = 0; c < ch; ++c) {
                // Plain order is blue, green, red; PNG stores red first.
                const int pc = (ch >= 3 && c < 3) ? 2 - c : c;
                const uint32_t v = static_cast<uint32_t>(im.samples[(static_cast<size_t>(y) * im.width + x) * ch + c]);
                const size_t i = static_cast<size_t>(x) * ch + pc;
                if (im.depth == 16) {
                    // PNG stores 16-bit samples with the high byte first, whatever the byte order
                    // of the machine: 0x1234 becomes 0x12, 0x34.
                    row[2 * i] = static_cast<png_byte>(v >> 8), row[2 * i + 1] = static_cast<png_byte>(v);
                } else if (im.depth == 8) {
                    row[i] = static_cast<png_byte>(v);
                } else {
                    // Samples below 8 bits are packed from the high end of the byte. With 2 bits,
                    // sample 1 starts at bit 2 and is shifted left by 8 - 2 - 2 = 4, so it lands
                    // in bits 5 and 4. The value must fit the depth, or it would spill into its
                    // neighbour's bits.
                    const size_t bit = i * im.depth;
                    row[bit / 8] = static_cast<png_byte>(row[bit / 8] | v << (8 - im.depth - bit % 8));
                }
            }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

/* Reads the file as stored (no transformations). */
bool ReadPng(const std::string &path, Image *im) {
    // The reverse of WritePng, with the result in the same plain order. It returns false when the
    // file cannot be opened or libpng reports an error, and the image may then be partly filled.
    // Callers therefore wrap it in ASSERT_TRUE before they look at the samples.
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Errors raised by the libpng calls further down come back here. This path has to release the
    // read structures and close the file itself, since the normal clean-up at the end is skipped.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    im->width = static_cast<int>(png_get_image_width(png, info));
    im->height = static_cast<int>(png_get_image_height(png, info));
    im->depth = png_get_bit_depth(png, info);
    im->type = png_get_color_type(png, info);
    png_color_8p sig = nullptr;
    // The condition groups as (chunk present and pointer set) ? gray : 0, so a file without sBIT
    // reads as 0, the same value that tells WritePng to write none. The gray field is the
    // meaningful one for gray images.
    im->sbit = png_get_sBIT(png, info, &sig) && sig ? sig->gray : 0;
    png_colorp pal = nullptr;
    int n = 0;
    // Tests reuse one Image for several files, so an earlier palette has to go before new entries
    // are appended. An image without a PLTE chunk ends up with an empty palette.
    im->palette.clear();
    if (png_get_PLTE(png, info, &pal, &n))
        for (int i = 0; i < n; ++i) im->palette.push_back(RGBQUAD{pal[i].blue, pal[i].green, pal[i].red, 0});
    const int ch = Channels(im->type);
    // No transformation is requested, so the row length is that of the stored data: 14-pixel rows
    // of 4 bits take 7 bytes, and the unpacking below works on the packed codes.
    std::vector<png_byte> row(png_get_rowbytes(png, info));
    im->samples.assign(static_cast<size_t>(im->width) * im->height * ch, 0);
    for (int y = 0; y < im->height; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (int x = 0; x < im->width; ++x)
            for (int c = 0; c < ch; ++c) {
                const int pc = (ch >= 3 && c < 3) ? 2 - c : c;
                const size_t i = static_cast<size_t>(x) * ch + pc;
                // The three branches undo the three ways of packing in WritePng. For a 4-bit
                // sample at i = 3 the byte is 3 * 4 / 8 = 1 and the shift 8 - 4 - 12 % 8 = 0, so
                // the low half of the second byte is taken. The mask then removes the neighbouring
                // samples.
                int32_t v;
                if (im->depth == 16)
                    v = row[2 * i] << 8 | row[2 * i + 1];
                else if (im->depth == 8)
                    v = row[i];
                else
                    v = (row[i * im->depth / 8] >> (8 - im->depth - (i * im->depth) % 8)) & ((1 << im->depth) - 1);
                im->samples[(static_cast<size_t>(y) * im->width + x) * ch + c] = v;
            }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// Reads a whole file as bytes for exact comparison. A file that cannot be opened gives an empty
// string, the same as an empty file, so a test that cares about the difference also needs Exists.
std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// stat follows symbolic links, so a link whose target is missing counts as absent. Where a test
// has to look at the link itself it calls lstat instead.
bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct Result {
    // The exit status of the shell command, or -1 if it did not end by a normal exit. For a
    // pipeline this is the status of its last program.
    int code;
    std::string out, err;
};

// Gives each test its own empty directory and runs the program inside it through a shell. The
// tests write inputs with WritePng, call Run with relative file names, and then inspect the exit
// code, both captured streams and the files left behind. Nothing is carried from one test to
// another, but runs within one test share the directory, so an output of an earlier run is still
// there for the next.
class Tool : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing X characters in place, so this has to be a writable array
        // and not a pointer to a literal. A fatal failure in SetUp keeps the test body from
        // running.
        char tmpl[] = "/tmp/zzv-tool-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // Absolute path for use by the test process, which does not change its own directory. The
    // command lines name the same files relatively, because Run changes to dir_ first.
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }

    /* Temporary files of the tool left in the test's directory. */
    std::string Leftovers() const {
        // Collects names that contain \"zzv-\" at any position, separated by blanks; an empty
        // result means that none was found. A file a test itself creates under such a name is
        // reported too and has to be removed before this check.
        std::string names;
        DIR *d = opendir(dir_.c_str());
        // A directory that cannot be opened leaves d null, which ends the loop at once and gives
        // an empty list. The same test guards closedir.
        while (dirent *e = d ? readdir(d) : nullptr)
            if (std::string(e->d_name).find("zzv-") != std::string::npos) names += std::string(e->d_name) + " ";
        if (d) closedir(d);
        return names;
    }

    /* Runs zzv in the test's directory with the arguments and an optional
       environment prefix; every run also checks that the tool released every
       kernel block and object, whatever the outcome. */
    Result Run(const std::string &args, const std::string &env = "", const std::string &out = "") const {
        // The pieces are joined as shell text, so args may hold quotes, input redirections and
        // pipes, and env may hold assignments or a command ending in &&. The output redirections
        // come last and therefore apply to the last program of a pipeline. File names with a
        // single quote in them would break the quoting.
        const std::string cmd = "cd '" + dir_ + "' && ZZV_CHECK_LEAKS=1 " + env + " '" ZZV_TOOL_PATH "' " + args +
                                " >'" + (out.empty() ? Path("stdout.txt") : out) + "' 2>'" + Path("stderr.txt") + "'";
        const int status = std::system(cmd.c_str());
        // The text of out is read from stdout.txt even when the third argument sends standard
        // output elsewhere. It is then left over from an earlier run or empty, so such callers
        // should rely on code and err alone.
        Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(Path("stdout.txt")), Slurp(Path("stderr.txt"))};
        EXPECT_EQ(r.err.find("still live at exit"), std::string::npos) << args << ": " << r.err;
        return r;
    }

    std::string dir_;
};

/* The bitmap the tool loads for a PNG image, built directly through the kernel. */
zt::Format FormatOf(const Image &im, bool twelve = false) {
    // Translates the PNG kind into the descriptor that a direct export call needs. Palette and
    // colour data use order 1 and gray data order 2; range, sign and structure size keep their
    // defaults. An RGB image of 8 bits gives 3 * 8 = 24 bits, and RGB with alpha at 16 bits gives
    // 64.
    zt::Format f;
    if (im.type == PNG_COLOR_TYPE_PALETTE) {
        f.bits = im.depth, f.order = 1, f.palette = im.palette;
    } else if (im.type == PNG_COLOR_TYPE_GRAY) {
        // With twelve set the bitmap has 12 bits although the PNG stores 16. The caller must then
        // write values 0 ... 4095 and not the scaled samples of the file.
        f.bits = twelve ? 12 : im.depth, f.order = 2;
    } else {
        f.bits = Channels(im.type) * im.depth, f.order = 1;
    }
    return f;
}

/* ---- The result of a verb equals the export called directly ---------------- */

struct VerbCase {
    // One comparison between the program and the library. The args string leaves out the file
    // names, depth and type choose the random input, and call performs the same operation on a
    // bitmap with the same samples. The call has to return 1, so that two failures cannot pass as
    // equal results.
    const char *name;
    std::string args; /* verb and options */
    int depth, type;
    std::function<int32_t(BitmapHandle *)> call;
};

TEST_F(Tool, VerbEqualsDirectExportCall) {
    // The option text and the numbers in the lambda describe the same operation twice, so a change
    // to one side needs the matching change on the other. Options left out of the text show up as
    // the default in the call, as with the final 0 and 100 of the remap calls.
    const std::vector<VerbCase> cases = {
        {"average gray", "average --dimension 5", 8, PNG_COLOR_TYPE_GRAY,
         [](BitmapHandle *b) { return V_IntAverageFilterBitmap(b, 5); }},
        {"average rgb", "average --dimension 4", 8, PNG_COLOR_TYPE_RGB,
         [](BitmapHandle *b) { return V_IntAverageFilterBitmap(b, 4); }},
        {"maximum", "maximum --dimension 3", 8, PNG_COLOR_TYPE_GRAY,
         [](BitmapHandle *b) { return V_IntMaxFilterBitmap(b, 3); }},
        {"minimum 16-bit", "minimum --dimension 7", 16, PNG_COLOR_TYPE_GRAY,
         [](BitmapHandle *b) { return V_IntMinFilterBitmap(b, 7); }},
        {"gaussian", "gaussian --radius 12", 8, PNG_COLOR_TYPE_RGB,
         [](BitmapHandle *b) { return V_IntGaussianFilterBitmap(b, 12); }},
        {"gaussian luminance", "gaussian --radius 8 --luminance 1", 8, PNG_COLOR_TYPE_RGB,
         [](BitmapHandle *b) { return GaussianFilterBitmap(b, 8, ZZV_GAUSS_LUMINANCE, 1); }},
        {"unsharp", "unsharp --amount 150 --radius 3 --threshold 4 --colour-mode 2 --flags 1", 8, PNG_COLOR_TYPE_RGB,
         [](BitmapHandle *b) { return V_IntUnsharpMaskBitmap(b, 150, 3, 4, 2, 1); }},
        {"invert rgba", "invert", 8, PNG_COLOR_TYPE_RGB_ALPHA, [](BitmapHandle *b) { return V_IntInvertBitmap(b); }},
        {"invert palette", "invert", 4, PNG_COLOR_TYPE_PALETTE, [](BitmapHandle *b) { return V_IntInvertBitmap(b); }},
        {"intensity", "intensity --change -250", 8, PNG_COLOR_TYPE_GRAY,
         [](BitmapHandle *b) { return V_IntChangeBitmapIntensity(b, -250); }},
        {"multiply 48-bit", "multiply --factor 180", 16, PNG_COLOR_TYPE_RGB,
         [](BitmapHandle *b) { return V_IntMultiplyBitmap(b, 180); }},
        {"remap window", "remap --low 40 --high 200", 8, PNG_COLOR_TYPE_GRAY,
         [](BitmapHandle *b) {
             std::vector<uint32_t> t(256);
             // A straight ramp from 40 to 200 over 160 steps, flat outside it. Adding 80, half the
             // divisor, rounds to nearest: entry 120 gives (80 * 255 + 80) / 160 = 128 for an
             // exact 127.5. Leaving out the 80 would give 127 and a mismatch with the tool.
             for (int i = 0; i < 256; ++i) t[i] = i <= 40 ? 0 : i >= 200 ? 255 : ((i - 40) * 255 + 80) / 160;
             return V_IntRemapBitmapIntensity(b, t.data(), 256, 0, 0, 100);
         }},
        {"remap green channel", "remap --high 127 --channel green", 8, PNG_COLOR_TYPE_RGB,
         [](BitmapHandle *b) {
             std::vector<uint32_t> t(256);
             // Without --low the window starts at 0, so the divisor is 127 and the rounding term
             // 63. Entry 64 gives (64 * 255 + 63) / 127 = 129 for an exact 128.5.
             for (int i = 0; i < 256; ++i) t[i] = i >= 127 ? 255 : (i * 255 + 63) / 127;
             return V_IntRemapBitmapIntensity(b, t.data(), 256, 2, 0, 100);
         }},
        {"remap red 48-bit", "remap --low 1000 --channel red", 16, PNG_COLOR_TYPE_RGB,
         [](BitmapHandle *b) {
             // 48-bit colour has 16 bits per component, so the table needs 65536 entries. The loop
             // counter is 64 bits wide because the product reaches 64535 * 65535, about 4.2
             // thousand million, which a 32-bit int cannot hold.
             std::vector<uint32_t> t(65536);
             for (int64_t i = 0; i < 65536; ++i)
                 t[i] = i <= 1000 ? 0 : static_cast<uint32_t>(((i - 1000) * 65535 + 32267) / 64535);
             return V_IntRemapBitmapIntensity(b, t.data(), 65536, 1, 0, 100);
         }},
    };
    for (const VerbCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The width of 29 is odd, so a 4-bit row ends in the middle of a byte: 29 * 4 = 116 bits,
        // or 14.5 bytes. That brings the unused bits at the end of a row into the comparison as
        // well.
        const Image in = Random(29, 17, c.depth, c.type, 7);
        WritePng(Path("in.png"), in);
        // The bytes of the input are kept so that the run can be shown to leave IN alone. The
        // comparison is on the file, not on decoded samples, so even a rewrite with the same
        // picture would be noticed if its encoding differed.
        const std::string before = Slurp(Path("in.png"));
        Result r = Run(c.args + " in.png out.png");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(Slurp(Path("in.png")), before) << "the input changed";
        Image out;
        ASSERT_TRUE(ReadPng(Path("out.png"), &out));
        EXPECT_EQ(out.depth, in.depth);
        EXPECT_EQ(out.type, in.type);

        zt::Bitmap b(in.width, in.height, FormatOf(in));
        // The same samples go into a bitmap that never passed through the tool's reader or writer.
        // An error in either one, for example exchanged red and blue in the remap of a single
        // channel, then shows as a difference.
        b.write(in.samples);
        ASSERT_EQ(c.call(b.get()), 1);
        if (in.type == PNG_COLOR_TYPE_PALETTE) {
            // Palette bitmaps change their palette; compare the colours.
            std::vector<RGBQUAD> pal(static_cast<size_t>(b->ColorCount));
            // Here the direct call has changed the colour entries, so they are fetched again from
            // the bitmap. The sizes are asserted equal first because the loop indexes both lists.
            // The sample comparison after it covers the indexes.
            KrnGetBitmapColors(b.get(), 0, b->ColorCount, pal.data());
            ASSERT_EQ(out.palette.size(), pal.size());
            for (size_t i = 0; i < pal.size(); ++i)
                EXPECT_TRUE(out.palette[i].rgbRed == pal[i].rgbRed && out.palette[i].rgbGreen == pal[i].rgbGreen &&
                            out.palette[i].rgbBlue == pal[i].rgbBlue)
                    << "entry " << i;
        }
        EXPECT_EQ(out.samples, b.read());
    }
}

TEST_F(Tool, CombineWithSecondImageEqualsDirectCall) {
    const Image a = Random(21, 13, 8, PNG_COLOR_TYPE_GRAY, 1), w = Random(15, 9, 8, PNG_COLOR_TYPE_GRAY, 2);
    WritePng(Path("a.png"), a);
    WritePng(Path("w.png"), w);
    Result r = Run("combine --with w.png --op absdiff --x 3 --y 2 --source-x 1 a.png out.png");
    ASSERT_EQ(r.code, 0) << r.err;
    // The direct call states the rectangle that the tool has to work out. From source column 1 the
    // 15 x 9 image offers 14 x 9 pixels, and placed at (3, 2) these end at column 17 and row 11,
    // inside the 21 x 13 image, so nothing is clipped.
    zt::Bitmap da(a.width, a.height, FormatOf(a)), dw(w.width, w.height, FormatOf(w));
    da.write(a.samples);
    dw.write(w.samples);
    ASSERT_EQ(V_IntCombineBitmap(da.get(), 3, 2, 14, 9, dw.get(), 1, 0, ZZV_CB_OP_ABSDIFF), 1);
    Image out;
    ASSERT_TRUE(ReadPng(Path("out.png"), &out));
    EXPECT_EQ(out.samples, da.read());
    EXPECT_NE(Run("combine --op add a.png out2.png").code, 0) << "combine without --with";
    EXPECT_FALSE(Exists(Path("out2.png")));
}

TEST_F(Tool, ResultOnlyVerbsPrintTheExportsResults) {
    // Values stop at 200, so the true maximum lies below the 255 that the depth allows. A minmax
    // that reported the range of the format and not of the data would not match.
    const Image in = Random(23, 11, 8, PNG_COLOR_TYPE_GRAY, 3, 200);
    WritePng(Path("in.png"), in);
    zt::Bitmap b(in.width, in.height, FormatOf(in));
    b.write(in.samples);

    // The expected text is assembled from the results of the exports and compared whole, so
    // spacing, key order and the final newline are part of what is tested. A change to the JSON
    // layout has to be made here too.
    int32_t lo = 0, hi = 0;
    ASSERT_EQ(V_IntGetMinMaxVal(b.get(), &lo, &hi), 1);
    Result r = Run("minmax in.png");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"minimum\": " + std::to_string(lo) + ", \"maximum\": " + std::to_string(hi) + "}\n");

    std::vector<uint64_t> bins(256);
    ASSERT_EQ(GetBitmapHistogram(b.get(), bins.data(), 0, 0, 100), 1);
    std::string expect = "{\"channel\": \"luminance\", \"bins\": [";
    // The separator goes before every bin but the first, so there is no trailing comma. All 256
    // bins are printed, including those above 200 that are zero for this input.
    for (size_t i = 0; i < bins.size(); ++i) expect += (i ? ", " : "") + std::to_string(bins[i]);
    r = Run("histogram in.png");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, expect + "]}\n");
    EXPECT_NE(Run("minmax in.png extra.png").code, 0) << "result-only verbs take no OUT";
    EXPECT_FALSE(Exists(Path("extra.png")));

    // YUV round trip: a gray pixel comes back, pure red as (0, 11, 231).
    Image rgb;
    rgb.width = 2, rgb.height = 1, rgb.type = PNG_COLOR_TYPE_RGB;
    // The values are blue, green, red, so the second pixel is pure red. On the way back its green
    // moves from 0 to 11 and its red from 255 to 231. That makes 2 changed values out of 6 and a
    // largest difference of 255 - 231 = 24.
    rgb.samples = {77, 77, 77, 0, 0, 255};
    WritePng(Path("rgb.png"), rgb);
    r = Run("yuv rgb.png");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"components\": 6, \"changed\": 2, \"maxDifference\": 24}\n");
    r = Run("yuv in.png");
    EXPECT_NE(r.err.find("result -12"), std::string::npos) << "gray input: " << r.err;
}

/* ---- Regions ---------------------------------------------------------------- */

TEST_F(Tool, RegionOptionsLimitTheChange) {
    const int w = 24, h = 18;
    Image in = Random(w, h, 8, PNG_COLOR_TYPE_GRAY, 5);
    WritePng(Path("in.png"), in);
    Image mask;
    // A 1-bit gray mask: a pixel with value 1 is inside the region. The pattern (x * 7 + y * 3) %
    // 5 scatters single pixels, so the region is no rectangle and every row differs from the one
    // above it.
    mask.width = w, mask.height = h, mask.depth = 1, mask.type = PNG_COLOR_TYPE_GRAY;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) mask.samples.push_back((x * 7 + y * 3) % 5 == 0);
    WritePng(Path("mask.png"), mask);

    struct Case {
        const char *option;
        // Tells independently of the tool whether a pixel belongs to the region. The predicates
        // restate the options by hand, so the expected picture does not rest on the region code
        // under test.
        std::function<bool(int, int)> inside;
    };
    // A rectangle option gives x, y, width and height. So 5,4,10,6 covers columns 5 to 14 and rows
    // 4 to 9. The second case starts outside the image: -3 + 6 and -2 + 5 both end at 3, which
    // leaves a 3 x 3 corner after clipping.
    const std::vector<Case> cases = {
        {"--region 5,4,10,6", [](int x, int y) { return x >= 5 && x < 15 && y >= 4 && y < 10; }},
        {"--region -3,-2,6,5", [](int x, int y) { return x < 3 && y < 3; }},
        {"--region-ellipse 2,3,16,10",
         [](int x, int y) {
             // Pixel centres are tested in doubled coordinates to stay in integers: dx and dy are
             // twice the distance from the centre of the 16 x 10 box. The ellipse equation is
             // multiplied out by 256 * 100. Pixel (2, 8) has dx = -15, dy = 1 and 22756 <= 25600,
             // so it is inside; (2, 5) has dy = -5 and 28900, so it is outside.
             const int dx = 2 * (x - 2) + 1 - 16, dy = 2 * (y - 3) + 1 - 10;
             return dx * dx * 100 + dy * dy * 256 <= 256 * 100;
         }},
        {"--region-mask mask.png", [&](int x, int y) { return mask.samples[static_cast<size_t>(y) * w + x] != 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        Result r = Run(std::string("invert ") + c.option + " in.png out.png");
        ASSERT_EQ(r.code, 0) << r.err;
        Image out;
        ASSERT_TRUE(ReadPng(Path("out.png"), &out));
        int changed = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int32_t v = in.samples[static_cast<size_t>(y) * w + x];
                // Inverting 8-bit gray maps v to 255 - v, which never equals v because 255 is odd.
                // A pixel that was wrongly changed or wrongly left alone therefore always shows.
                const int32_t expect = c.inside(x, y) ? 255 - v : v;
                EXPECT_EQ(out.samples[static_cast<size_t>(y) * w + x], expect) << x << "," << y;
                changed += c.inside(x, y);
            }
        // Guards against a predicate that selects nothing: the loop above would then be satisfied
        // by an unchanged copy of the input.
        EXPECT_GT(changed, 0);
    }
}

/* ---- Formats ---------------------------------------------------------------- */

TEST_F(Tool, EveryPngKindLoadsAsItsBitmapAndWritesBackUnchanged) {
    struct Case {
        // Depth and type as PNG defines them, that is bits per sample. The info text speaks of
        // bits per pixel, so 16-bit RGB with alpha appears there as 64.
        int depth, type;
        const char *info; /* start of zzv info's output after the size */
    };
    const std::vector<Case> cases = {
        {1, PNG_COLOR_TYPE_PALETTE, "\"bits\": 1, \"kind\": \"palette\""},
        {2, PNG_COLOR_TYPE_PALETTE, "\"bits\": 2, \"kind\": \"palette\""},
        {4, PNG_COLOR_TYPE_PALETTE, "\"bits\": 4, \"kind\": \"palette\""},
        {8, PNG_COLOR_TYPE_PALETTE,
         "\"bits\": 8, \"kind\": \"palette\", \"paletteEntries\": 256, \"grayPalette\": false"},
        {1, PNG_COLOR_TYPE_GRAY, "\"bits\": 1, \"kind\": \"palette\", \"paletteEntries\": 2, \"grayPalette\": true"},
        {2, PNG_COLOR_TYPE_GRAY, "\"bits\": 2, \"kind\": \"palette\", \"paletteEntries\": 4, \"grayPalette\": true"},
        {4, PNG_COLOR_TYPE_GRAY, "\"bits\": 4, \"kind\": \"palette\", \"paletteEntries\": 16, \"grayPalette\": true"},
        {8, PNG_COLOR_TYPE_GRAY, "\"bits\": 8, \"kind\": \"gray\", \"lowBit\": 0, \"highBit\": 7, \"signed\": false}"},
        {16, PNG_COLOR_TYPE_GRAY,
         "\"bits\": 16, \"kind\": \"gray\", \"lowBit\": 0, \"highBit\": 15, \"signed\": false}"},
        {8, PNG_COLOR_TYPE_RGB, "\"bits\": 24, \"kind\": \"colour\", \"colorOrder\": \"bgr\", \"alpha\": false}"},
        {8, PNG_COLOR_TYPE_RGB_ALPHA, "\"bits\": 32, \"kind\": \"colour\", \"colorOrder\": \"bgr\", \"alpha\": true}"},
        {16, PNG_COLOR_TYPE_RGB, "\"bits\": 48, \"kind\": \"colour\", \"colorOrder\": \"bgr\", \"alpha\": false}"},
        {16, PNG_COLOR_TYPE_RGB_ALPHA, "\"bits\": 64, \"kind\": \"colour\", \"colorOrder\": \"bgr\", \"alpha\": true}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + "-bit type " + std::to_string(c.type));
        // Thirteen pixels fill a 1-bit row to 2 bytes with 3 bits to spare, and a 2-bit row to 4
        // bytes with 6 to spare. The reader must not take those spare bits for pixels.
        const Image in = Random(13, 5, c.depth, c.type, 11);
        WritePng(Path("in.png"), in);
        Result r = Run("info in.png");
        ASSERT_EQ(r.code, 0) << r.err;
        // rfind with start position 0 can match at the beginning or not at all, so this is a
        // prefix test. Some expected texts stop before the end of the output, for example where
        // the entry count is not spelled out.
        EXPECT_EQ(r.out.rfind(std::string("{\"width\": 13, \"height\": 5, ") + c.info, 0), 0u) << r.out;
        // multiply by 100 % is the identity: what is loaded is written back.
        r = Run("multiply --factor 100 in.png out.png");
        ASSERT_EQ(r.code, 0) << r.err;
        Image out;
        ASSERT_TRUE(ReadPng(Path("out.png"), &out));
        EXPECT_EQ(out.type, in.type);
        EXPECT_EQ(out.depth, in.depth);
        // Samples are compared as stored codes, without scaling. A 4-bit gray value of 9 has to
        // come back as 9 in a 4-bit file, not as a widened 8-bit value.
        EXPECT_EQ(out.samples, in.samples);
        if (c.type == PNG_COLOR_TYPE_PALETTE) {
            ASSERT_EQ(out.palette.size(), in.palette.size());
            for (size_t i = 0; i < in.palette.size(); ++i) EXPECT_EQ(out.palette[i].rgbGreen, in.palette[i].rgbGreen);
        }
    }
}

TEST_F(Tool, ShortPaletteIsPaddedNotOverread) {
    // The last argument limits the indexes to 0 ... 4, so the palette can be cut to 5 entries
    // without any pixel pointing past its end. An 8-bit PNG may hold fewer than 256 entries, while
    // the bitmap has room for all of them.
    Image in = Random(7, 3, 8, PNG_COLOR_TYPE_PALETTE, 29, 4);
    in.palette.resize(5);
    WritePng(Path("in.png"), in);
    Result r = Run("invert in.png out.png");
    ASSERT_EQ(r.code, 0) << r.err;
    Image out;
    ASSERT_TRUE(ReadPng(Path("out.png"), &out));
    EXPECT_EQ(out.samples, in.samples);
    // The output may hold more than the 5 original entries, so the test requires at least that
    // many. Inverting a palette image changes the colours and leaves the indexes, which is why the
    // samples must be equal and the reds 255 minus the old ones.
    ASSERT_GE(out.palette.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(out.palette[i].rgbRed, 255 - in.palette[i].rgbRed) << i;
}

TEST_F(Tool, TwelveBitDataRoundTripsExactlyThroughSbit) {
    // Every 12-bit value once, stored as a conforming 16-bit PNG with sBIT 12.
    Image in;
    in.width = 64, in.height = 64, in.depth = 16, in.type = PNG_COLOR_TYPE_GRAY, in.sbit = 12;
    // The 12-bit value is widened by repeating its top 4 bits at the bottom, so 0 maps to 0 and
    // 4095 to 65535. For v = 2048 (0x800) this gives 0x8008. Dropping the low 4 bits restores v
    // exactly, so no value is lost on the round trip.
    for (int v = 0; v < 4096; ++v) in.samples.push_back((v << 4) | (v >> 8));
    WritePng(Path("in.png"), in);
    Result r = Run("info in.png");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"bits\": 12, \"kind\": \"gray\", \"lowBit\": 0, \"highBit\": 11"), std::string::npos)
        << r.out;

    r = Run("multiply --factor 100 in.png same.png");
    ASSERT_EQ(r.code, 0) << r.err;
    Image out;
    ASSERT_TRUE(ReadPng(Path("same.png"), &out));
    EXPECT_EQ(out.sbit, 12);
    EXPECT_EQ(out.samples, in.samples);

    // A worker sees the 12-bit samples themselves.
    r = Run("average --dimension 3 in.png avg.png");
    ASSERT_EQ(r.code, 0) << r.err;
    zt::Bitmap b(in.width, in.height, FormatOf(in, true));
    std::vector<int32_t> values(4096);
    // The bitmap gets the plain values 0 ... 4095, not the widened samples in the file. An average
    // taken on the widened values could round differently, so the test shows at which precision
    // the worker ran.
    for (int v = 0; v < 4096; ++v) values[static_cast<size_t>(v)] = v;
    b.write(values);
    ASSERT_EQ(V_IntAverageFilterBitmap(b.get(), 3), 1);
    ASSERT_TRUE(ReadPng(Path("avg.png"), &out));
    std::vector<int32_t> expect = b.read();
    // The result of the direct call is 12-bit, so it is widened in the same way as the input
    // before it is compared with the 16-bit file.
    for (auto &v : expect) v = (v << 4) | (v >> 8);
    EXPECT_EQ(out.samples, expect);

    // A plain 16-bit file with --bits 12 keeps its top 12 bits; inverting
    // gives 4095 - v, written back scaled.
    in.sbit = 0;
    // Without sBIT nothing in the file says that 12 bits are significant, so the option has to say
    // it. The output is still expected to carry sBIT 12, which lets a later run load it as 12-bit
    // data without the option.
    WritePng(Path("plain.png"), in);
    r = Run("invert --bits 12 plain.png inv.png");
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(ReadPng(Path("inv.png"), &out));
    EXPECT_EQ(out.sbit, 12);
    ASSERT_EQ(out.samples.size(), 4096u);
    for (int v = 0; v < 4096; ++v) {
        // Pixel number v holds value v, so its inverse is known without a bitmap: the first pixel
        // gives n = 4095 and the stored sample 65535, the last one 0.
        const int n = 4095 - v;
        ASSERT_EQ(out.samples[static_cast<size_t>(v)], (n << 4) | (n >> 8)) << v;
    }
}

TEST_F(Tool, SignedAndSignificantBitOptionsReachTheBitmap) {
    Image in = Random(9, 4, 16, PNG_COLOR_TYPE_GRAY, 13);
    WritePng(Path("in.png"), in);
    Result r = Run("info --signed --low-bit 2 --high-bit 9 in.png");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"lowBit\": 2, \"highBit\": 9, \"signed\": true"), std::string::npos) << r.out;
    // The signed range remap sees the data as signed 16-bit samples.
    r = Run("to-unsigned --signed --mode depth-range in.png out.png");
    ASSERT_EQ(r.code, 0) << r.err;
    zt::Format f = FormatOf(in);
    f.isSigned = true;
    zt::Bitmap b(in.width, in.height, f);
    std::vector<int32_t> s = in.samples;
    // Bitmap::write wants sign-extended values for a signed format, while the PNG holds plain
    // 16-bit codes. Code 40000 becomes 40000 - 65536 = -25536, and codes below 32768 stay as they
    // are.
    for (auto &v : s) v = v >= 32768 ? v - 65536 : v;  // the same codes read as two's complement
    b.write(s);
    ASSERT_EQ(V_IntConvertBitmapSignedToUnsigned(b.get(), 0, 1), 1);
    Image out;
    ASSERT_TRUE(ReadPng(Path("out.png"), &out));
    EXPECT_EQ(out.samples, b.read());

    // to-signed writes the two's-complement codes; loading them --signed
    // and flipping back gives the original samples.
    r = Run("to-signed --mode flip-keep in.png signed.png");
    ASSERT_EQ(r.code, 0) << r.err;
    // PNG samples have no sign, so signed.png looks like any other 16-bit gray file. The --signed
    // option has to be repeated here, or the codes would be read as unsigned values.
    r = Run("to-unsigned --signed --mode flip-keep signed.png back.png");
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(ReadPng(Path("back.png"), &out));
    EXPECT_EQ(out.samples, in.samples);
}

/* ---- Failures ----------------------------------------------------------------- */

TEST_F(Tool, FailuresExplainThemselvesAndWriteNothing) {
    WritePng(Path("gray.png"), Random(8, 6, 8, PNG_COLOR_TYPE_GRAY, 17));
    WritePng(Path("rgb.png"), Random(8, 6, 8, PNG_COLOR_TYPE_RGB, 18));
    // A largest value of 0 makes all pixels zero, so as a region mask this image selects nothing.
    WritePng(Path("black.png"), Random(8, 6, 8, PNG_COLOR_TYPE_GRAY, 19, 0));
    // The bytes are kept to build the damaged files and to show after each case that gray.png was
    // not touched. That matters most for the case that names it as both IN and OUT.
    const std::string good = Slurp(Path("gray.png"));
    {
        // The stream is a temporary, so the file is flushed and closed at the end of the
        // statement, before the tool opens it.
        std::ofstream(Path("truncated.png"), std::ios::binary) << good.substr(0, good.size() / 2);
        std::ofstream(Path("text.png"), std::ios::binary) << "not a picture";
        // A valid header structure whose bit depth (3) PNG does not have.
        std::string bad = good;
        // A PNG begins with an 8-byte signature, then the header chunk: 4 bytes length, 4 bytes
        // type, 4 bytes width and 4 bytes height. The bit depth therefore is at 8 + 4 + 4 + 4 + 4
        // = 24.
        bad[24] = 3;
        // A chunk's CRC covers its type and data, here 4 + 13 = 17 bytes from offset 12, and
        // follows them at 12 + 17 = 29 with the high byte first. It is computed anew so that the
        // depth is wrong and not the checksum.
        const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(bad.data() + 12), 17));
        for (int i = 0; i < 4; ++i) bad[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
        std::ofstream(Path("depth3.png"), std::ios::binary) << bad;
    }
    struct Case {
        std::string args;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"", "usage"},
        {"blur gray.png out.png", "unknown worker 'blur'"},
        {"average gray.png", "give IN and OUT"},
        {"average --dimension 0 gray.png out.png", "--dimension takes a value in 1 ... 16777216"},
        {"average --dimension five gray.png out.png", "--dimension takes a value"},
        {"average --dimension", "--dimension takes a value"},
        {"average --sigma 3 gray.png out.png", "unknown option --sigma"},
        {"average --region 1,2,3 gray.png out.png", "--region takes x,y,w,h"},
        {"average --region 1,2,0,4 gray.png out.png", "--region takes x,y,w,h"},
        {"average --region 0,0,2,2 --region-ellipse 0,0,2,2 gray.png out.png", "at most one region"},
        {"average --bits 10 gray.png out.png", "--bits takes 12"},
        {"average gray.png gray.png", "OUT must not be an input file"},
        {"average missing.png out.png", "cannot open missing.png"},
        {"average truncated.png out.png", "truncated.png is truncated"},
        {"average text.png out.png", "text.png is not a PNG file"},
        {"average depth3.png out.png", "depth3.png holds damaged PNG data"},
        {"average --bits 12 gray.png out.png", "--bits 12 does not fit"},
        {"average --signed rgb.png out.png", "--signed needs gray data"},
        {"average --low-bit 5 --high-bit 3 gray.png out.png", "0 <= low-bit <= high-bit < 8"},
        {"average --region-mask rgb.png gray.png out.png", "the region mask must be a 1- or 8-bit image"},
        {"invert --region 100,100,5,5 gray.png out.png", "the region holds no pixel of the image"},
        {"invert --region-mask black.png gray.png out.png", "the region holds no pixel of the image"},
        {"to-signed rgb.png out.png", "to-signed failed with result -13: invalid parameter"},
        {"remap --low 200 --high 100 gray.png out.png", "remap: --high 100 must be above --low 200"},
    };
    // The cases share one directory, so an out.png written by one of them would also fail those
    // after it; the first reported case is the one to look at. The message is searched for as part
    // of the error text, so the wording around it may change freely.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        Result r = Run(c.args);
        EXPECT_NE(r.code, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(Path("out.png")));
        EXPECT_EQ(Leftovers(), "");
        EXPECT_EQ(Slurp(Path("gray.png")), good);
    }
}

TEST_F(Tool, CancellingCallbackLeavesOutUnwritten) {
    WritePng(Path("in.png"), Random(40, 30, 8, PNG_COLOR_TYPE_RGB, 19));
    // The variable names the progress report at which the callback cancels: the first, the second
    // and a later one. In each case the run must fail, say so, and leave neither OUT nor a
    // temporary file.
    for (const char *at : {"1", "2", "10"}) {
        SCOPED_TRACE(at);
        Result r = Run("average --dimension 3 in.png out.png", std::string("ZZV_CANCEL_AT=") + at);
        EXPECT_NE(r.code, 0);
        EXPECT_NE(r.err.find("cancelled"), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(Path("out.png")));
        EXPECT_EQ(Leftovers(), "");
    }
    // A cancel point beyond the last report lets the worker finish.
    EXPECT_EQ(Run("average --dimension 3 in.png out.png", "ZZV_CANCEL_AT=100000").code, 0);
    EXPECT_TRUE(Exists(Path("out.png")));
}

TEST_F(Tool, AllocationFailuresReportTheCodeAndWriteNothing) {
    WritePng(Path("in.png"), Random(20, 12, 8, PNG_COLOR_TYPE_RGB, 31));
    for (const char *verb :
         {"unsharp --colour-mode 2 --region-ellipse 2,2,15,9", "gaussian --radius 6", "remap --gamma 150"}) {
        SCOPED_TRACE(verb);
        // Allocation n is made to fail, with n rising until a run succeeds. A run that makes 5
        // allocations fails for n = 1 to 5 and succeeds for 6, so the loop covers them all without
        // knowing their number. The limit of 200 ends the loop if success never comes.
        int n = 1;
        for (; n < 200; ++n) {
            Result r = Run(std::string(verb) + " in.png out.png", "ZZV_FAIL_ALLOCATION=" + std::to_string(n));
            if (r.code == 0) break;
            EXPECT_EQ(r.code, 1) << n;
            EXPECT_NE(r.err.find("failed with result -1: a memory allocation failed"), std::string::npos) << n << r.err;
            EXPECT_FALSE(Exists(Path("out.png"))) << n;
        }
        // If the first run had already succeeded, n would still be 1 and no failure would have
        // been tested. The next line shows that the loop ended by a success and not by its limit.
        EXPECT_GT(n, 1) << "the worker allocates";
        EXPECT_LT(n, 200);
        EXPECT_TRUE(Exists(Path("out.png")));
        // The successful run has written out.png. It has to go before the next worker, whose
        // failing runs are checked for the absence of that file.
        std::remove(Path("out.png").c_str());
    }
}

TEST_F(Tool, InterruptDuringTheWorkCancelsIt) {
    // The picture and the radius of 200 make the work long enough for the signal to arrive while
    // it is still going on. With a small image the tool could finish first and the test would
    // fail.
    WritePng(Path("big.png"), Random(1200, 900, 8, PNG_COLOR_TYPE_RGB, 23));
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child becomes the tool directly, without a shell, so pid is the tool's own process and
    // the signal reaches it. If execl fails, _exit ends the child at once; returning would run the
    // rest of the test a second time.
    if (pid == 0) {
        dup2(err[1], 2);
        close(err[0]);
        execl(ZZV_TOOL_PATH, "zzv", "gaussian", "--radius", "200", "--progress", Path("big.png").c_str(),
              Path("out.png").c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // The parent has to give up its copy of the write end. While any copy is open, read waits for
    // more data, so the loop that reads to the end would never finish.
    close(err[1]);
    // Interrupt once the progress bar has started, as Ctrl-C would.
    std::string text;
    // Bytes are read one at a time so that the first loop stops right at the first percent sign.
    // If the tool ends without printing one, read returns 0 and the loop ends as well.
    char c;
    while (text.find('%') == std::string::npos && read(err[0], &c, 1) == 1) text += c;
    // The second loop goes on reading until the tool closes its error stream. It collects the
    // message about the cancellation and keeps the pipe from filling up, which could block the
    // tool before it exits.
    kill(pid, SIGINT);
    while (read(err[0], &c, 1) == 1) text += c;
    close(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The tool has to end by its own exit after handling the signal. Being killed by SIGINT would
    // give a status for which WIFEXITED is false.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(text.find("cancelled"), std::string::npos) << text;
    EXPECT_FALSE(Exists(Path("out.png")));
    EXPECT_EQ(Leftovers(), "");
}

/* ---- Writing OUT ------------------------------------------------------------ */

TEST_F(Tool, OutputKeepsLinksModesDevicesAndStrayFiles) {
    const Image in = Random(11, 7, 8, PNG_COLOR_TYPE_GRAY, 41);
    WritePng(Path("in.png"), in);
    // One ordinary run supplies the reference. All later targets (link, existing file, FIFO,
    // standard output) have to receive exactly these bytes, which needs the same input to give the
    // same file each time.
    ASSERT_EQ(Run("invert in.png expect.png").code, 0);
    const std::string expect = Slurp(Path("expect.png"));

    // A symlink OUT: the target gets the result, the link stays a link.
    WritePng(Path("target.png"), in);
    // The link text is relative and is resolved from the directory of the link, so it points to
    // target.png beside it.
    ASSERT_EQ(symlink("target.png", Path("link.png").c_str()), 0);
    Result r = Run("invert in.png link.png");
    ASSERT_EQ(r.code, 0) << r.err;
    struct stat st;
    // lstat describes the link itself. With stat the check would look at the target and could not
    // tell a link from a file that had replaced it.
    ASSERT_EQ(lstat(Path("link.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Slurp(Path("target.png")), expect);

    // An existing OUT keeps its mode; a new one gets the umask's.
    WritePng(Path("private.png"), in);
    // Mode 0600 is narrower than what a usual umask gives a new file, so an OUT that was replaced
    // without carrying over its mode would be noticed.
    ASSERT_EQ(chmod(Path("private.png").c_str(), 0600), 0);
    ASSERT_EQ(Run("invert in.png private.png").code, 0);
    ASSERT_EQ(stat(Path("private.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Slurp(Path("private.png")), expect);
    // The umask command stands in the place of the environment prefix, so it runs in the same
    // shell just before the tool and is inherited by it. A new file asks for 0666, and without the
    // bits of 027 that leaves 0640.
    ASSERT_EQ(Run("invert in.png fresh.png", "umask 027 &&").code, 0);
    ASSERT_EQ(stat(Path("fresh.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A file named like the old temporary is nobody's business but its owner's.
    std::ofstream(Path("out.png.zzv-tmp")) << "keep me";
    ASSERT_EQ(Run("invert in.png out.png").code, 0);
    EXPECT_EQ(Slurp(Path("out.png.zzv-tmp")), "keep me");
    // The name contains the text that Leftovers looks for, so the file has to be gone before the
    // checks below.
    std::remove(Path("out.png.zzv-tmp").c_str());

    // A FIFO is written into, not replaced; /dev/null keeps working.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    // The reader is started in the background first. Opening a FIFO for writing waits until
    // someone has it open for reading, so without cat the run below would not return.
    ASSERT_EQ(std::system(("cat '" + Path("fifo") + "' > '" + Path("from-fifo.png") + "' &").c_str()), 0);
    r = Run("invert in.png fifo");
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(lstat(Path("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The tool can exit before cat has written its last bytes. The loop waits for the complete
    // content, at most 100 times 20 ms or 2 seconds, and the comparison after it then decides.
    for (int i = 0; i < 100 && Slurp(Path("from-fifo.png")) != expect; ++i) usleep(20000);
    EXPECT_EQ(Slurp(Path("from-fifo.png")), expect);
    EXPECT_EQ(Run("invert in.png /dev/null").code, 0);

    // "-" is standard output.
    r = Run("invert in.png -");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, expect);
    EXPECT_EQ(Leftovers(), "");

    // A failed write leaves the old OUT and no temporary.
    WritePng(Path("old.png"), in);
    const std::string old = Slurp(Path("old.png"));
    // The region lies outside the 11 x 7 image, so the run fails although OUT already exists. Its
    // old content has to survive this unchanged.
    r = Run("invert --region 100,100,2,2 in.png old.png");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(Slurp(Path("old.png")), old);
    ASSERT_EQ(mkdir(Path("ro").c_str(), 0500), 0);
    // The superuser may write into a directory of mode 0500, so the run would succeed there and
    // the check is left out for that user.
    if (geteuid() != 0) {
        r = Run("invert in.png ro/x.png");
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("cannot write ro/x.png: cannot create a file in ro: Permission denied"), std::string::npos)
            << r.err;
    }
    EXPECT_EQ(Leftovers(), "");
}

/* ---- Messages and exit codes ---------------------------------------------- */

TEST_F(Tool, EveryFailureNamesItsCauseWithAConsistentExitCode) {
    WritePng(Path("gray.png"), Random(8, 6, 8, PNG_COLOR_TYPE_GRAY, 17));
    WritePng(Path("rgb.png"), Random(8, 6, 8, PNG_COLOR_TYPE_RGB, 18));
    std::ofstream(Path("empty.png")).close();
    ASSERT_EQ(mkdir(Path("folder.png").c_str(), 0700), 0);
    // The expected codes follow one rule: 2 for a command line that is wrong as written, 1 for a
    // problem that shows once files or image data are looked at. So --high 100 below --low 200
    // gives 2, while --low 255 gives 1 because it depends on the 8-bit range of IN. The successful
    // cases use an empty message, which any text contains.
    struct Case {
        std::string args;
        int code;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"invert missing.png out.png", 1, "cannot open missing.png: No such file or directory"},
        {"invert empty.png out.png", 1, "empty.png is empty"},
        {"invert folder.png out.png", 1, "folder.png is a directory"},
        {"invert gray.png folder.png", 1, "cannot write folder.png: it is a directory"},
        {"invert gray.png ''", 2, "OUT is an empty file name"},
        {"invert gray.png out.jpg", 2, "zzv writes PNG only"},
        {"remap --low 200 --high 100 gray.png out.png", 2, "--high 100 must be above --low 200"},
        {"remap --low 255 gray.png out.png", 1, "--low 255 leaves no window below --high 255"},
        {"minmax rgb.png", 1, "minmax: it needs gray data and IN is 24-bit colour"},
        {"voi gray.png", 2, "unknown worker 'voi'"},
        {"combine --with rgb.png --x 5000 rgb.png out.png", 1, "holds no pixel of IN (8 x 6)"},
        {"combine --with rgb.png --source-y 6 rgb.png out.png", 1, "holds no pixel of IN"},
        {"invert --region 100,100,5,5 gray.png out.png", 1, "the region holds no pixel of the image"},
        {"gaussian --sigma 2 --radius 3 gray.png out.png", 2, "give --radius or --sigma, not both"},
        {"gaussian --sigma 40 gray.png out.png", 2, "--sigma takes a sigma in pixels, 0.9 ... 17.8"},
        {"unsharp --sigma 2 --flags 0 gray.png out.png", 2, "--sigma needs the Gaussian blur"},
        {"invert - - < gray.png", 0, ""},
        {"run gray.png invert , average , - < gray.png", 0, ""},
        {"run gray.png invert extra.png , out.png", 2, "a step takes options only"},
        {"run gray.png histogram , invert , out.png", 2, "histogram prints JSON: only the last step may"},
        {"split gray.png a.png b.png c.png", 1, "split needs colour data"},
        {"combine --with - - out.png < gray.png", 2, "only one input can be standard input"},
        {"average --dimension=0 gray.png out.png", 2, "--dimension takes a value in 1 ... 16777216"},
        {"invert --quiet=1 gray.png out.png", 2, "--quiet takes no value"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        Result r = Run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.code == 2) {
            // The reason and one usage line (two with the help pointer), not the whole text.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
        }
        EXPECT_FALSE(Exists(Path("out.png")));
    }
    // Standard output that cannot be written is a failure too.
    for (const char *args : {"histogram gray.png", "info gray.png", "list", "--help", "minmax gray.png"}) {
        SCOPED_TRACE(args);
        // Writing to /dev/full fails with the error for a full device. Small output often sits in
        // a buffer until the program ends, so the tool has to notice a failed flush as well as a
        // failed write.
        Result r = Run(args, "", "/dev/full");
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("cannot write standard output: No space left on device"), std::string::npos) << r.err;
    }
}

/* ---- Kinds the bitmap formats lack ------------------------------------------ */

TEST_F(Tool, GrayAlphaKeepsItsAlphaAndIndexedInputIsNotPosterised) {
    // Gray+alpha works as colour with alpha and comes back as gray+alpha.
    Image ga = Random(12, 9, 8, PNG_COLOR_TYPE_GRAY_ALPHA, 43);
    WritePng(Path("ga.png"), ga);  // two samples per pixel: gray, alpha
    Result r = Run("multiply --factor 100 ga.png same.png");
    ASSERT_EQ(r.code, 0) << r.err;
    Image out;
    ASSERT_TRUE(ReadPng(Path("same.png"), &out));
    EXPECT_EQ(out.type, PNG_COLOR_TYPE_GRAY_ALPHA);
    EXPECT_EQ(out.samples, ga.samples);
    r = Run("average --dimension 3 ga.png avg.png");
    ASSERT_EQ(r.code, 0) << r.err;
    // FormatOf is of no use here: with 2 channels of 8 bits it would give a 16-bit colour format.
    // The bitmap is set up by hand as 32-bit colour, the form in which the tool is expected to
    // process gray with alpha.
    zt::Bitmap b(ga.width, ga.height, [] {
        zt::Format f;
        f.bits = 32, f.order = 1;
        return f;
    }());
    // Gray is repeated as blue, green and red, followed by alpha. A pixel (90, 200) becomes 90,
    // 90, 90, 200.
    std::vector<int32_t> bgra;
    for (size_t i = 0; i < ga.samples.size(); i += 2)
        bgra.insert(bgra.end(), {ga.samples[i], ga.samples[i], ga.samples[i], ga.samples[i + 1]});
    b.write(bgra);
    ASSERT_EQ(V_IntAverageFilterBitmap(b.get(), 3), 1);
    std::vector<int32_t> expect;
    const std::vector<int32_t> got = b.read();
    // Goes back from four samples to two. The three colour components started out equal, so one of
    // them, green at offset 1, stands for the gray value, and alpha is at offset 3.
    for (size_t i = 0; i < got.size(); i += 4) expect.insert(expect.end(), {got[i + 1], got[i + 3]});
    ASSERT_TRUE(ReadPng(Path("avg.png"), &out));
    EXPECT_EQ(out.type, PNG_COLOR_TYPE_GRAY_ALPHA);
    EXPECT_EQ(out.samples, expect);

    // A filter on a palette image works on its colours, as 24-bit colour.
    const Image pal = Random(14, 10, 4, PNG_COLOR_TYPE_PALETTE, 47);
    WritePng(Path("pal.png"), pal);
    r = Run("average --dimension 3 --verbose pal.png soft.png");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("palette input expanded to 24-bit colour"), std::string::npos) << r.err;
    zt::Bitmap c(pal.width, pal.height, [] {
        zt::Format f;
        f.bits = 24, f.order = 1;
        return f;
    }());
    std::vector<int32_t> colours;
    // Each index is replaced by its colour from the palette in plain order. Averaging the indexes
    // themselves would mix unrelated entries, so this is the reference for what the expanded image
    // must give.
    for (int32_t i : pal.samples) {
        const RGBQUAD &q = pal.palette[static_cast<size_t>(i)];
        colours.insert(colours.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed});
    }
    c.write(colours);
    ASSERT_EQ(V_IntAverageFilterBitmap(c.get(), 3), 1);
    ASSERT_TRUE(ReadPng(Path("soft.png"), &out));
    EXPECT_EQ(out.type, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(out.samples, c.read());
    // --depth keep filters the palette image as it is; point workers keep the palette.
    r = Run("average --dimension 3 --depth keep pal.png kept.png");
    // With the palette kept, the test checks the type of the output but not its samples. The
    // invert run after it has no --depth option and must still give a palette file, since
    // inverting can be done on the entries alone.
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(ReadPng(Path("kept.png"), &out));
    EXPECT_EQ(out.type, PNG_COLOR_TYPE_PALETTE);
    ASSERT_EQ(Run("invert pal.png inv.png").code, 0);
    ASSERT_TRUE(ReadPng(Path("inv.png"), &out));
    EXPECT_EQ(out.type, PNG_COLOR_TYPE_PALETTE);

    // 1-bit gray becomes 8-bit gray (0 and 255) for a filter; --depth 16 widens.
    const Image bits = Random(16, 8, 1, PNG_COLOR_TYPE_GRAY, 53);
    WritePng(Path("bits.png"), bits);
    r = Run("gaussian --radius 5 bits.png blur.png");
    ASSERT_EQ(r.code, 0) << r.err;
    zt::Bitmap g(bits.width, bits.height, [] {
        zt::Format f;
        f.bits = 8, f.order = 2;
        return f;
    }());
    std::vector<int32_t> wide;
    // Widening 1 bit to 8 maps 0 to 0 and 1 to 255, so black and white stay at the ends of the
    // range. Keeping the value 1 would make the picture almost entirely black.
    for (int32_t v : bits.samples) wide.push_back(v * 255);
    g.write(wide);
    ASSERT_EQ(V_IntGaussianFilterBitmap(g.get(), 5), 1);
    ASSERT_TRUE(ReadPng(Path("blur.png"), &out));
    EXPECT_EQ(out.depth, 8);
    EXPECT_EQ(out.samples, g.read());
    ASSERT_EQ(Run("invert --depth 16 bits.png deep.png").code, 0);
    ASSERT_TRUE(ReadPng(Path("deep.png"), &out));
    EXPECT_EQ(out.depth, 16);
    // The first pixel is enough to show both the widening and the inversion: a 1 becomes 65535 and
    // is inverted to 0, while a 0 ends as 65535.
    EXPECT_EQ(out.samples[0], bits.samples[0] ? 0 : 65535);
}

/* ---- Conveniences ------------------------------------------------------------ */

TEST_F(Tool, HelpVersionAndOptionSpellings) {
    Result r = Run("--help");
    EXPECT_EQ(r.code, 0);
    // Help that was asked for is ordinary output, so it goes to standard output with code 0 and
    // the error stream stays empty.
    EXPECT_EQ(r.err, "");
    for (const char *part :
         {"usage: zzv WORKER", "zzv run IN", "--sigma", "--depth keep|8|16", "Exit status", "thousandths"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part;
    r = Run("gaussian --help");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("zzv gaussian [options] IN OUT\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--radius"), std::string::npos);
    EXPECT_NE(r.out.find("--sigma"), std::string::npos);
    r = Run("--version");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("zzv 0.", 0), 0u) << r.out;

    WritePng(Path("in.png"), Random(20, 14, 8, PNG_COLOR_TYPE_RGB, 59));
    ASSERT_EQ(Run("unsharp --amount 150 --radius 18 --region 2,2,9,9 in.png a.png").code, 0);
    // The same command with --name=value spelling and a sigma in place of the radius. Radius 17
    // has sigma 1.967 and radius 18 has 2.033, equally far from 2, so this also fixes that the
    // larger radius is taken on a tie.
    ASSERT_EQ(Run("unsharp --amount=150 --sigma=2 --region=2,2,9,9 in.png b.png").code, 0);
    EXPECT_EQ(Slurp(Path("a.png")), Slurp(Path("b.png")));
    // The nearest sigma: radius r has sigma (r / 5 + 2.5) / 3.
    for (const auto &c : std::vector<std::pair<const char *, const char *>>{{"0.9", "--radius 1 (sigma 0.900"},
                                                                            {"2", "--radius 18 (sigma 2.033"},
                                                                            {"1.5", "--radius 10 (sigma 1.500"},
                                                                            {"17.8", "--radius 255 (sigma 17.833"}}) {
        // The expected radii follow from the formula: radius 1 gives (0.2 + 2.5) / 3 = 0.9, radius
        // 10 gives 1.5 and radius 255 gives 53.5 / 3 = 17.833. The ends of the range therefore
        // belong to the smallest and largest radius in the list.
        r = Run(std::string("gaussian --verbose --sigma ") + c.first + " in.png g.png");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find(c.second), std::string::npos) << r.err;
    }
}

TEST_F(Tool, ChainsAndPipesEqualSeparateRuns) {
    const Image in = Random(25, 19, 8, PNG_COLOR_TYPE_RGB, 61);
    WritePng(Path("in.png"), in);
    // The intermediate files are used again below: s1.png for the histogram at the end of a chain,
    // s2.png for the pipe and s3.png for the full chain. The steps do not commute, since a region
    // limits one and a channel another, so a wrong order would show.
    ASSERT_EQ(Run("average --dimension 5 in.png s1.png").code, 0);
    ASSERT_EQ(Run("invert --region 3,3,10,10 s1.png s2.png").code, 0);
    ASSERT_EQ(Run("remap --low 30 --channel green s2.png s3.png").code, 0);
    Result r =
        Run("run in.png average --dimension 5 , invert --region 3,3,10,10 , remap --low 30 --channel green , chain.png "
            "--progress");
    ASSERT_EQ(r.code, 0) << r.err;
    // Whole files are compared, not decoded samples. A chain passes its bitmap from step to step
    // while separate runs write and read a PNG in between, so equality shows that neither way
    // loses anything.
    EXPECT_EQ(Slurp(Path("chain.png")), Slurp(Path("s3.png")));
    // The bar names the step, and the write has its own phase.
    for (const char *label : {"1/3 average", "2/3 invert", "3/3 remap", "writing"})
        EXPECT_NE(r.err.find(label), std::string::npos) << label;
    EXPECT_NE(r.err.find("100%"), std::string::npos);

    // Standard input and output, and a result-only worker ending the chain.
    r = Run("average --dimension 5 - - < in.png | '" ZZV_TOOL_PATH "' invert --region 3,3,10,10 - piped.png");
    // The checked code and error text are those of the second program, because the redirections
    // and the exit status of a pipeline belong to its last part. A failure of the first one shows
    // through the missing input of the second.
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Slurp(Path("piped.png")), Slurp(Path("s2.png")));
    r = Run("run in.png average --dimension 5 , histogram --channel green");
    ASSERT_EQ(r.code, 0) << r.err;
    Result h = Run("histogram --channel green s1.png");
    EXPECT_EQ(r.out, h.out);
    EXPECT_EQ(r.out.rfind("{\"channel\": \"green\", \"bins\": [", 0), 0u) << r.out;
    r = Run("invert text.png - < in.png");
    // At this point text.png does not exist yet. The run has to fail for that name even though a
    // good image is waiting on standard input, which is read just for a \"-\".
    EXPECT_EQ(r.code, 1);
    std::ofstream(Path("text.png")) << "GIF89a";
    r = Run("invert - out.png < text.png");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("standard input is not a PNG file"), std::string::npos) << r.err;
}

TEST_F(Tool, StatsSplitAndCurvePointsMatchTheSamples) {
    Image in = Random(9, 7, 16, PNG_COLOR_TYPE_RGB_ALPHA, 67);
    WritePng(Path("in.png"), in);
    Result r = Run("info --stats in.png");
    ASSERT_EQ(r.code, 0) << r.err;
    const char *names[] = {"blue", "green", "red", "alpha"};  // plain order of Image
    for (int c = 0; c < 4; ++c) {
        // The start values lie outside 0 ... 65535, so the first sample replaces both. The sums
        // stay below 2^53 for 63 samples of 16 bits and are therefore exact in a double.
        double lo = 1e9, hi = -1, sum = 0, sum2 = 0;
        for (size_t i = static_cast<size_t>(c); i < in.samples.size(); i += 4) {
            const double v = in.samples[i];
            lo = std::min(lo, v), hi = std::max(hi, v), sum += v, sum2 += v * v;
        }
        // The image has 9 * 7 = 63 pixels; a change of its size has to be made here too. The
        // deviation is that of the whole population, the mean of the squares minus the squared
        // mean, with n and not n - 1 as divisor.
        const double n = 63, mean = sum / n;
        char expect[200];
        std::snprintf(expect, sizeof expect,
                      "{\"channel\": \"%s\", \"minimum\": %.0f, \"maximum\": %.0f, \"mean\": %.4f, \"stddev\": %.4f}",
                      names[c], lo, hi, mean, std::sqrt(sum2 / n - mean * mean));
        EXPECT_NE(r.out.find(expect), std::string::npos) << expect << "\n" << r.out;
    }

    // split: one gray image per channel, all written or none.
    r = Run("split in.png r.png g.png b.png");
    ASSERT_EQ(r.code, 0) << r.err;
    // The command line names the outputs in the order red, green, blue, while the samples hold
    // blue first. This list is in sample order, so index c serves both the file and the component;
    // alpha, at offset 3, goes to no file.
    const char *files[] = {"b.png", "g.png", "r.png"};
    for (int c = 0; c < 3; ++c) {
        Image out;
        ASSERT_TRUE(ReadPng(Path(files[c]), &out));
        EXPECT_EQ(out.type, PNG_COLOR_TYPE_GRAY);
        EXPECT_EQ(out.depth, 16);
        for (size_t i = 0; i < out.samples.size(); ++i) ASSERT_EQ(out.samples[i], in.samples[i * 4 + c]) << files[c];
    }
    EXPECT_EQ(Run("split in.png r2.png g2.png").code, 2);
    // The first two names can be written and the third cannot, as its directory does not exist.
    // r3.png must then be absent too, so the tool may not put any output in its final place before
    // all three are ready.
    EXPECT_EQ(Run("split in.png r3.png g3.png nodir/b3.png").code, 1);
    EXPECT_FALSE(Exists(Path("r3.png")));
    EXPECT_EQ(Leftovers(), "");

    // remap --points: straight lines between the points, flat beyond.
    const Image gray = Random(32, 8, 8, PNG_COLOR_TYPE_GRAY, 71);
    WritePng(Path("gray.png"), gray);
    r = Run("remap --points 20,10,100,200,200,250 gray.png curve.png");
    ASSERT_EQ(r.code, 0) << r.err;
    // The points are (20, 10), (100, 200) and (200, 250). Numerator and divisor are doubled so
    // that half a step is a whole number and the division rounds to nearest. Entry 60 gives 10 +
    // (190 * 40 * 2 + 80) / 160 = 105, entry 150 gives 200 + 5100 / 200 = 225.
    std::vector<uint32_t> t(256);
    for (int i = 0; i < 256; ++i)
        t[i] = i <= 20    ? 10
               : i <= 100 ? 10 + (190 * (i - 20) * 2 + 80) / 160
               : i <= 200 ? 200 + (50 * (i - 100) * 2 + 100) / 200
                          : 250;
    zt::Bitmap b(gray.width, gray.height, FormatOf(gray));
    b.write(gray.samples);
    ASSERT_EQ(V_IntRemapBitmapIntensity(b.get(), t.data(), 256, 0, 0, 100), 1);
    Image out;
    ASSERT_TRUE(ReadPng(Path("curve.png"), &out));
    EXPECT_EQ(out.samples, b.read());
    // A lone number, two points with the same x, something that is no number and a value above
    // 65535. All are wrong whatever the image holds, so they end with the usage code 2.
    for (const char *bad : {"--points 5", "--points 10,1,10,2", "--points 1,2,x", "--points 1,2,3,70000"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Run(std::string("remap ") + bad + " gray.png bad.png").code, 2);
    }
}

/* ---- Point workers ---------------------------------------------------------- */

TEST_F(Tool, PointVerbsEqualTheirExports) {
    // After the size come the records for master, red, green and blue, each with input low and
    // high, output low and high, and gamma. They repeat the options of the levels case below. Its
    // --blue option gives -1 for the output high, which has to arrive as 255.
    const LevelSet levels{ZZV_LEVEL_SET_SIZE,
                          {30, 200, 10, 240, 130},
                          {0, 255, 255, 0, 100},
                          {0, 255, 0, 255, 100},
                          {20, 220, 0, 255, 70}};
    // Options left out have to act like the neutral or largest value in the call. So bci with a
    // contrast alone passes 0 for the other two, and detect without --high passes 65535 on 16-bit
    // data.
    const std::vector<VerbCase> cases = {
        {"gamma", "gamma --gamma 180", 8, PNG_COLOR_TYPE_GRAY,
         [](BitmapHandle *b) { return V_IntGammaCorrectBitmap(b, 180, 0); }},
        {"gamma 48-bit", "gamma --gamma 60", 16, PNG_COLOR_TYPE_RGB,
         [](BitmapHandle *b) { return V_IntGammaCorrectBitmap(b, 60, 0); }},
        {"bci", "bci --contrast 500 --brightness -100 --intensity 200", 8, PNG_COLOR_TYPE_RGB,
         [](BitmapHandle *b) { return V_IntContBrightIntBitmap(b, 500, -100, 200, 0); }},
        {"bci palette", "bci --contrast -300", 4, PNG_COLOR_TYPE_PALETTE,
         [](BitmapHandle *b) { return V_IntContBrightIntBitmap(b, -300, 0, 0, 0); }},
        {"detect", "detect --low 60 --high 180", 8, PNG_COLOR_TYPE_GRAY,
         [](BitmapHandle *b) { return V_IntIntensityDetectBitmap(b, 60, 180, 0, 0, 0); }},
        {"detect colours", "detect --low 1000 --channels blue+red --in 0x123456 --out 0xABCDEF", 16, PNG_COLOR_TYPE_RGB,
         [](BitmapHandle *b) { return V_IntIntensityDetectBitmap(b, 1000, 65535, 0x123456, 0xABCDEF, 0x101); }},
        {"levels",
         "levels --in-low 30 --in-high 200 --out-low 10 --out-high 240 --gamma 130 --red 0,255,255,0,100 --blue "
         "20,220,0,-1,70",
         8, PNG_COLOR_TYPE_RGB,
         [&](BitmapHandle *b) {
             // The flags choose the records that apply. Green is not among them, as no --green
             // option is given, so its record in the structure has no part in the comparison. The
             // lambda captures by reference because levels is a local variable.
             return V_IntColorLevelBitmap(b, &levels, ZZV_LEVEL_MASTER | ZZV_LEVEL_RED | ZZV_LEVEL_BLUE);
         }},
        {"autolevels", "autolevels --black 300 --white 200 --mode combined", 8, PNG_COLOR_TYPE_RGB,
         [](BitmapHandle *b) { return V_IntAutoColorLevelBitmap(b, nullptr, 300, 200, 3); }},
    };
    for (const VerbCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Image in = Random(29, 17, c.depth, c.type, 11);
        WritePng(Path("in.png"), in);
        Result r = Run(c.args + " in.png out.png");
        ASSERT_EQ(r.code, 0) << r.err;
        Image out;
        ASSERT_TRUE(ReadPng(Path("out.png"), &out));
        zt::Bitmap b(in.width, in.height, FormatOf(in));
        b.write(in.samples);
        ASSERT_EQ(c.call(b.get()), 1);
        if (in.type == PNG_COLOR_TYPE_PALETTE) {
            std::vector<RGBQUAD> pal(static_cast<size_t>(b->ColorCount));
            KrnGetBitmapColors(b.get(), 0, b->ColorCount, pal.data());
            ASSERT_EQ(out.palette.size(), pal.size());
            for (size_t i = 0; i < pal.size(); ++i)
                EXPECT_TRUE(out.palette[i].rgbRed == pal[i].rgbRed && out.palette[i].rgbBlue == pal[i].rgbBlue) << i;
        }
        EXPECT_EQ(out.samples, b.read());
    }

    // autolevels --compute-only prints the four records and writes nothing.
    Image flat = Random(16, 8, 8, PNG_COLOR_TYPE_GRAY, 3, 5);
    // The random values 0 ... 5 move to 120 ... 125, a narrow band in the middle of the range. The
    // computed levels then differ clearly from the neutral 0 and 255.
    for (auto &v : flat.samples) v += 120;
    WritePng(Path("flat.png"), flat);
    Result r = Run("autolevels --black 0 --white 1 --compute-only 1 flat.png");
    ASSERT_EQ(r.code, 0) << r.err;
    // For gray input the four records are the same, so one text is used for all of them. The exact
    // numbers are pinned: a change in how the limits are computed has to be reflected here.
    const std::string record = "{\"inLow\": 114, \"inHigh\": 130, \"outLow\": 0, \"outHigh\": 255, \"gamma\": 100}";
    EXPECT_EQ(r.out, "{\"master\": " + record + ", \"red\": " + record + ", \"green\": " + record +
                         ", \"blue\": " + record + "}\n");
    EXPECT_EQ(Run("autolevels --compute-only 1 flat.png out.png").code, 2) << "compute-only takes no OUT";

    // shift: bits 4 ... 11 of 16-bit gray into a new 8-bit OUT.
    const Image deep = Random(13, 7, 16, PNG_COLOR_TYPE_GRAY, 5);
    WritePng(Path("deep.png"), deep);
    r = Run("shift --low 4 --high 11 --dest-bits 8 deep.png low.png");
    ASSERT_EQ(r.code, 0) << r.err;
    Image low;
    ASSERT_TRUE(ReadPng(Path("low.png"), &low));
    EXPECT_EQ(low.depth, 8);
    ASSERT_EQ(low.samples.size(), deep.samples.size());
    // Bits 4 to 11 are moved down to bits 0 to 7 and the bits above are cut off, not clamped. A
    // sample of 0xABCD becomes 0xBC.
    for (size_t i = 0; i < low.samples.size(); ++i) ASSERT_EQ(low.samples[i], (deep.samples[i] >> 4) & 255) << i;

    // The table builders print the span they filled.
    r = Run("lut-func --size 256 --first 10 --last 20 --first-value 20 --last-value 220");
    ASSERT_EQ(r.code, 0) << r.err;
    // The table holds entries 10 to 20, both included, so 11 values. They rise by (220 - 20) / 10
    // = 20 per entry. Entries outside that span are not printed, and \"first\" tells where the
    // list starts.
    EXPECT_EQ(r.out,
              "{\"size\": 256, \"first\": 10, \"table\": [20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220]}\n");
    r = Run("lut-spline --points 255:255,0:0");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<int32_t> table(256);
    // The command gives the points from right to left, the direct call from left to right. Equal
    // tables show that the order on the command line does not matter.
    const UserPoint points[] = {{0, 0}, {255, 255}};
    ASSERT_EQ(V_IntGetUserLookUpTable(table.data(), 256, points, 2, nullptr), 1);
    std::string expect = "{\"size\": 256, \"first\": 0, \"table\": [";
    for (size_t i = 0; i < table.size(); ++i) expect += (i ? ", " : "") + std::to_string(table[i]);
    EXPECT_EQ(r.out, expect + "]}\n");
    EXPECT_NE(r.out.find(", 52, "), std::string::npos);
}

TEST_F(Tool, PointVerbsRefuseWhatTheirExportsRefuse) {
    WritePng(Path("gray.png"), Random(8, 6, 8, PNG_COLOR_TYPE_GRAY, 17));
    WritePng(Path("rgb.png"), Random(8, 6, 8, PNG_COLOR_TYPE_RGB, 18));
    struct Case {
        std::string args;
        int code;
        const char *message;
    };
    // For workers on images the code tells what was needed to refuse. A gamma of 0 is outside the
    // fixed range of the option and gives 2; --high 256 would be fine for 16-bit data and gives 1
    // because IN has 8 bits. A limit moved from one kind of check to the other changes the
    // expected code.
    const std::vector<Case> cases = {
        {"gamma --gamma 0 gray.png out.png", 2, "--gamma takes a value in 1 ... 65535"},
        {"bci --contrast 1001 gray.png out.png", 2, "--contrast takes a value in -1000 ... 1000"},
        {"detect --high 256 gray.png out.png", 1,
         "--high 256 is above 255, the largest value of 8-bit gray IN (result -13"},
        {"detect --channels cyan gray.png out.png", 2, "--channels takes a value in 0 ... 7 or a name"},
        {"detect --in 0x1000000 gray.png out.png", 2, "--in takes a value in 0 ... 16777215"},
        {"levels --in-high 300 rgb.png out.png", 1,
         "--in-high 300 is above 255, the largest value of 24-bit colour IN"},
        {"levels --red 0,255,0,255 rgb.png out.png", 2, "--red takes in-low,in-high,out-low,out-high,gamma"},
        {"levels --green 0,255,0,255,0 rgb.png out.png", 2, "the gamma (fifth value) must be 1 or more"},
        {"autolevels --black 10001 gray.png out.png", 2, "--black takes a value in 0 ... 10000"},
        {"autolevels --mode none gray.png out.png", 2, "--mode takes a value in 1 ... 3 or a name"},
        {"shift --low 4 --high 8 gray.png out.png", 1, "--low 4 ... --high 8 is no bit range of 8-bit gray IN"},
        {"shift rgb.png out.png", 1, "shift needs gray data and IN is 24-bit colour (result -12"},
        {"shift --dest-bits 10 gray.png out.png", 2, "--dest-bits takes 8, 12 or 16"},
        {"shift --dest-low 8 gray.png out.png", 1, "--dest-low 8 is no bit of a 8-bit OUT"},
        {"lut-func --first 10 --last 5", 1, "--first 10 ... --last 5 is no span of a 256-entry table"},
        {"lut-func --type logarithmic --factor -5 --first-value 1", 1, "lut-func failed with result -13"},
        {"lut-func gray.png", 2, "lut-func takes no IN or OUT"},
        {"lut-spline --points 0:0,300:10", 1, "x 300 lies beyond a 256-entry table"},
        {"lut-spline --points 0:0,10", 2, "--points takes x:y pairs"},
        {"lut-spline --points 0:0,9:9 --size 1000", 2, "--size takes 256, 4096 or 65536"},
        {"run gray.png lut-spline --points 0:0,9:9 , out.png", 2, "works on no image and cannot be chained"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        Result r = Run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(Path("out.png")));
    }
}

TEST_F(Tool, ListNamesEveryVerbWithItsParameters) {
    Result r = Run("list");
    ASSERT_EQ(r.code, 0);
    // The name is searched for with two blanks before and one after it. Without them \"levels\"
    // would already be found inside \"autolevels\" and \"gamma\" inside the text of some other
    // entry.
    for (const char *v :
         {"average", "maximum",     "minimum",   "gaussian", "unsharp",    "invert",    "intensity", "multiply",
          "remap",   "to-unsigned", "to-signed", "combine",  "minmax",     "histogram", "split",     "yuv",
          "gamma",   "bci",         "detect",    "levels",   "autolevels", "shift",     "lut-func",  "lut-spline"})
        EXPECT_NE(r.out.find(std::string("  ") + v + " "), std::string::npos) << v;
    // PNG files carry no lookup table: the VOI check would always refuse them.
    EXPECT_EQ(r.out.find("  voi "), std::string::npos);
    EXPECT_NE(r.out.find("--change               -1000 ... 1000"), std::string::npos);
}

}  // namespace

/* ---- Object extraction ------------------------------------------------------ */

/* A 3 x 3 ring (its hole one pixel) and a lone pixel on white: the JSON
   nests the hole under its object, --contours adds the corner points, and
   the drawing marks the ring red, the hole blue and leaves the rest gray. */
TEST_F(Tool, ExtractPrintsTheObjectsAndDrawsTheirContours) {
    Image in;
    in.width = 8, in.height = 6;
    in.samples.assign(48, 255);
    for (int y = 1; y <= 3; ++y)
        for (int x = 1; x <= 3; ++x) in.samples[static_cast<size_t>(y * 8 + x)] = x == 2 && y == 2 ? 255 : 10;
    // The lone pixel at column 6, row 4 touches neither the ring, which ends at column 3, nor the
    // border of the image. It must come out as an object of its own.
    in.samples[4 * 8 + 6] = 0;
    WritePng(Path("in.png"), in);
    Result r = Run("extract in.png");
    ASSERT_EQ(r.code, 0) << r.err;
    // Rectangles are left, top, right, bottom with the last two exclusive, so pixels 1 to 3 give
    // [1, 1, 4, 4]. The ring's area is 9 - 1 = 8 because the hole is counted apart. The count of 3
    // includes the nested hole.
    EXPECT_EQ(r.out,
              "{\"objects\": [{\"kind\": \"object\", \"rect\": [1, 1, 4, 4], \"area\": 8, \"children\": "
              "[{\"kind\": \"hole\", \"rect\": [2, 2, 3, 3], \"area\": 1}]}, {\"kind\": \"object\", \"rect\": "
              "[6, 4, 7, 5], \"area\": 1}], \"count\": 3}\n");
    r = Run("extract --hierarchy 0 --contours 1 --min-size 1 in.png");
    ASSERT_EQ(r.code, 0) << r.err;
    // Without the hierarchy the hole is gone, and the minimum size has removed the lone pixel. The
    // contour runs on pixel corners, not pixel centres: 4 sides of 3 steps give 12 points,
    // starting at the top left, going down first, and the first point is not repeated.
    EXPECT_EQ(r.out,
              "{\"objects\": [{\"kind\": \"object\", \"rect\": [1, 1, 4, 4], \"area\": 8, \"contour\": [[1, 1], "
              "[1, 2], [1, 3], [1, 4], [2, 4], [3, 4], [4, 4], [4, 3], [4, 2], [4, 1], [3, 1], [2, 1]]}], "
              "\"count\": 1}\n");
    r = Run("extract --min-size 5 --max-size 2 in.png");
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("--max-size"), std::string::npos) << r.err;

    r = Run("extract-draw in.png out.png");
    ASSERT_EQ(r.code, 0) << r.err;
    Image out;
    ASSERT_TRUE(ReadPng(Path("out.png"), &out));
    // The input is gray, but the contours are drawn in colour, so OUT has to be RGB. This is an
    // ASSERT because the lookup below counts three samples per pixel.
    ASSERT_EQ(out.type, PNG_COLOR_TYPE_RGB);
    auto at = [&](int x, int y) {
        const size_t i = static_cast<size_t>(y * 8 + x) * 3;
        return std::vector<int32_t>(out.samples.begin() + static_cast<long>(i),
                                    out.samples.begin() + static_cast<long>(i) + 3);
    };
    /* Samples as stored: blue, green, red. */
    EXPECT_EQ(at(1, 1), (std::vector<int32_t>{0, 0, 255}));
    // The right side of the ring, so the contour is drawn all round and not just at its start. The
    // hole at (2, 2) needs its own colour, and the corner (0, 0) shows that the background keeps
    // its value.
    EXPECT_EQ(at(3, 2), (std::vector<int32_t>{0, 0, 255}));
    EXPECT_EQ(at(6, 4), (std::vector<int32_t>{0, 0, 255}));
    EXPECT_EQ(at(2, 2), (std::vector<int32_t>{255, 128, 0}));
    EXPECT_EQ(at(0, 0), (std::vector<int32_t>{255, 255, 255}));
}

/* ---- Region and shape verbs ---------------------------------------------- */

TEST_F(Tool, RegionAndShapeVerbsEqualTheExports) {
    const int w = 26, h = 20;
    Image in = Random(w, h, 8, PNG_COLOR_TYPE_GRAY, 41);
    // Replaces the noise by two halves: columns up to 12 hold 30, the others 200 minus 0 ... 15,
    // that is 185 ... 200. The skeleton threshold of 100 separates them cleanly, while the
    // remaining noise on the right keeps that half from being flat.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            in.samples[static_cast<size_t>(y) * w + x] =
                x > 12 ? 200 - (in.samples[static_cast<size_t>(y) * w + x] & 15) : 30;
    WritePng(Path("in.png"), in);
    /* A ring as the mask region: its hole is filled. */
    Image ring;
    ring.width = w, ring.height = h;
    // The outline of the square from 4 to 11, one pixel wide. The same mask goes to the tool as a
    // PNG with 255 for inside and to the direct call as an array, so both start from one region.
    std::vector<uint8_t> ringMask(static_cast<size_t>(w) * h, 0);
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x) ringMask[static_cast<size_t>(y) * w + x] = y == 4 || y == 11 || x == 4 || x == 11;
    for (uint8_t v : ringMask) ring.samples.push_back(v ? 255 : 0);
    WritePng(Path("ring.png"), ring);

    struct Case {
        const char *name;
        std::string args;
        // Takes the test's Bitmap and not just the handle, because some cases have to set a region
        // on it before they call the export.
        std::function<int32_t(zt::Bitmap &)> call;
    };
    const std::vector<Case> cases = {
        {"region-resize", "region-resize --size 2 --direction shrink --region 3,2,12,10",
         [](zt::Bitmap &b) {
             // The option holds x, y, width, height and setRegionRect wants left, top, right,
             // bottom. So 3,2,12,10 becomes right = 3 + 12 = 15 and bottom = 2 + 10 = 12.
             b.setRegionRect(3, 2, 15, 12);
             const int32_t r = V_IntResizeBitmapRgn(b.get(), 2, 0, 0);
             // The export changes the region and not the pixels, and a PNG cannot hold a region.
             // Inverting inside it makes the result visible, and this is what the tool is expected
             // to write to OUT. A failure code is passed on, so the assertion on the call reports
             // it.
             return r == 1 ? V_IntInvertBitmap(b.get()) : r;
         }},
        {"holes", "holes --region-mask ring.png",
         [&](zt::Bitmap &b) {
             b.setRegionMask(ringMask);
             const int32_t r = V_IntHolesRemovalBitmapRgn(b.get());
             return r == 1 ? V_IntInvertBitmap(b.get()) : r;
         }},
        {"contour thinned", "contour --type thinned --threshold 30",
         [](zt::Bitmap &b) { return V_IntContourFilterBitmap(b.get(), 30, 16, 2, 0, 0); }},
        {"contour segments", "contour --type segments --threshold 30 --max-error 1",
         [](zt::Bitmap &b) { return V_IntContourFilterBitmap(b.get(), 30, 16, 1, 4, 0); }},
        {"skeleton", "skeleton --threshold 100", [](zt::Bitmap &b) { return V_Internal_SkeletonBitmap(b.get(), 100); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Result r = Run(c.args + " in.png out.png");
        ASSERT_EQ(r.code, 0) << r.err;
        Image out;
        ASSERT_TRUE(ReadPng(Path("out.png"), &out));
        zt::Bitmap b(w, h, FormatOf(in));
        b.write(in.samples);
        ASSERT_EQ(c.call(b), 1);
        EXPECT_EQ(out.samples, b.read());
    }

    zt::Bitmap b(w, h, FormatOf(in));
    b.write(in.samples);
    // The same region as --region 5,7,3,3 on the command lines below. It stays set on this bitmap
    // and serves both the contour points and the object information.
    b.setRegionRect(5, 7, 8, 10);
    // The export allocates the list and the test has to release it with KrnFreeShared once the
    // expected text is built.
    ZzvRgnPoint *points = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(V_IntGetRgnContourPoints(b.get(), nullptr, &points, &count, 0), 1);
    std::string expect = "{\"count\": " + std::to_string(count) + ", \"points\": [";
    for (uint32_t i = 0; i < count; ++i)
        expect += (i ? ", [" : "[") + std::to_string(points[i].x) + ", " + std::to_string(points[i].y) + "]";
    KrnFreeShared(points, __LINE__, "tool_e2e");
    Result r = Run("contour-points --mode all --region 5,7,3,3 in.png");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, expect + "]}\n");
    // A 3 x 3 square has 9 pixels, of which all but the middle one lie on its border. The fixed
    // number makes sure that an empty list on both sides does not pass as equal.
    EXPECT_EQ(count, 8u);
    int32_t x, y, angle, roundness;
    ASSERT_EQ(V_IntGetObjectInfo(b.get(), &x, &y, &angle, &roundness, 1), 1);
    r = Run("object-info --weighted 1 --region 5,7,3,3 in.png");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"x\": " + std::to_string(x) + ", \"y\": " + std::to_string(y) + ", \"angle\": " +
                         std::to_string(angle) + ", \"roundness\": " + std::to_string(roundness) + "}\n");

    /* Refusals: out of range or unnamed values before any work, and what
       the workers refuse, explained; nothing written. */
    const struct {
        // Bad option values give 2. A missing region, or a threshold that is too large for 8-bit
        // data, gives 1 because it is found with the image at hand. The outputs are called bad.png
        // so that the out.png written earlier in this test does not disturb the check for absence.
        const char *args;
        int code;
        const char *says;
    } refusals[] = {
        {"region-resize --size 0 --region 3,2,5,5 in.png bad.png", 2, "--size"},
        {"region-resize in.png bad.png", 1, "works on a region"},
        {"contour-points --mode 2 --region 3,2,5,5 in.png", 2, "--mode"},
        {"contour --type circles in.png bad.png", 2, "--type"},
        {"contour --threshold 255 in.png bad.png", 2, "--threshold"},
        {"holes in.png bad.png", 1, "works on a region"},
        {"skeleton --threshold 300 in.png bad.png", 1, "above the largest value of 8-bit data"},
        {"object-info --weighted 2 in.png", 2, "--weighted"},
    };
    for (const auto &c : refusals) {
        SCOPED_TRACE(c.args);
        r = Run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(Path("bad.png")));
    }
}

/* zzv: runs the library's workers on PNG files.

     zzv list | info [--stats] FILE | --help | --version
     zzv WORKER [--name value ...] [region and format options] IN [OUT ...]
     zzv run IN WORKER [options] , WORKER [options] , ... [, OUT]

   "-" is standard input or output. The input is only read; a regular OUT
   is written to a temporary file beside it and renamed onto it (keeping its
   mode; a symlink OUT is followed), so a failure or a cancel leaves OUT as
   it was; a device or FIFO OUT is written directly. Exit status: 0 done,
   1 failure (the cause, and the result code with its meaning), 2 bad
   command line (with one usage line), 130 cancelled, 3 leaks (below).
   Ctrl-C makes the status callback cancel; for tests, ZZV_CANCEL_AT=k makes
   the k-th progress report cancel the same way, ZZV_FAIL_ALLOCATION=n makes
   the worker's n-th kernel allocation fail, and ZZV_CHECK_LEAKS=1 turns
   kernel blocks left at exit into status 3. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "png_io.h"
#include "verbs.h"
#include "vovero.h"
#include "win32.h"
#include "zuzivozod/result_text.h"

#ifndef ZZV_VERSION
// Fallback for a build that does not define the version; --version and the first line of --help
// print it.
#define ZZV_VERSION "unknown"
#endif

using namespace zzvtool;

namespace {

// Set by the SIGINT handler and by OnStatus, and never cleared: once it is 1, later status reports
// ask to cancel and WriteOutputs gives up before renaming. volatile sig_atomic_t is the type that
// a signal handler may portably write.
volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }

// One object serves the whole run. OnStatus reaches it through its user pointer while a worker
// runs, and WriteOutputs draws on it while saving.
struct Progress {
    bool show = false;
    std::string label; /* the worker (with its place in a chain), or "writing" */
    // The percentage now on screen, or -1 when nothing has been drawn since Start. Draw uses it to
    // skip repeats, Start to tell whether a bar line is still open.
    int last = -1;
    // Start does not reset this, so in a chain the reports of the steps add up and cancelAt counts
    // from the first step on.
    long reports = 0;
    long cancelAt = 0; /* ZZV_CANCEL_AT: cancel at this report (1 = the first); 0 never */

    void Draw(int percent) {
        // Reports may come far more often than the number changes; skipping equal values keeps the
        // terminal output small.
        if (!show || percent == last) return;
        last = percent;
        // The bar has 40 places. At 37 percent filled is 37 * 40 / 100 = 14, so the precision
        // prints 14 of the 40 hashes and the empty string is padded to the other 26 places.
        const int filled = percent * 40 / 100;
        std::fprintf(stderr, "\r%-14s [%.*s%*s] %3d%%", label.c_str(), filled,
                     "########################################", 40 - filled, "", percent);
        // The carriage return redraws the same line; only at 100 is the line ended, which is why
        // Start adds no newline after a finished bar.
        if (percent >= 100) std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    // Also called with an empty label merely to end a bar that stopped short of 100, so that a
    // following error message starts on its own line.
    void Start(const std::string &what) {
        if (show && last >= 0 && last < 100) std::fputc('\n', stderr);
        label = what, last = -1;
    }
};

/* Ctrl-C, or the test hook ZZV_CANCEL_AT=k, makes the k-th report cancel. */
int32_t ZZV_CALL OnStatus(int32_t percent, void *user) {
    auto *p = static_cast<Progress *>(user);
    ++p->reports;
    // The hook sets the same flag as Ctrl-C, so the code after the worker cannot tell them apart.
    // With k = 3, reports 1 and 2 return 1 and the third returns 0.
    if (p->cancelAt > 0 && p->reports >= p->cancelAt) g_interrupted = 1;
    if (g_interrupted) return 0;
    // The clamp keeps the filled part within 0 ... 40, the length of the bar string, whatever the
    // library reports.
    p->Draw(std::min(100, std::max(0, static_cast<int>(percent))));
    return 1;
}

const char kUsageLine[] =
    "usage: zzv WORKER [options] IN OUT | zzv run IN WORKER [options] , ... , OUT | zzv list | zzv info FILE\n"
    "       (zzv --help, zzv WORKER --help)\n";

/* Bad command line: the reason and one line of usage. */
int Usage(const std::string &why) {
    // Returns 2 so that callers can write "return Usage(...)" and end the run with the bad command
    // line status.
    std::fprintf(stderr, "zzv: %s\n%s", why.c_str(), kUsageLine);
    return 2;
}

/* Output to standard output is only done when it all reached it. */
int Flushed(int status) {
    // stdout is buffered, so a full disk or closed pipe may show up only in this flush; ferror
    // also catches a write that failed earlier. The given status is passed on only when both are
    // clear.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // errno can be 0 when only the stream's error flag is set; EIO then gives a message in
        // place of "Success".
        std::fprintf(stderr, "zzv: cannot write standard output: %s\n", std::strerror(errno ? errno : EIO));
        return 1;
    }
    return status;
}

int Help() {
    std::printf(
        "zzv %s: runs the Zuzivozod image workers on PNG files.\n\n"
        "usage: zzv WORKER [options] IN OUT       change IN's pixels, write OUT\n"
        "       zzv WORKER [options] IN           result-only workers (minmax, histogram, yuv): print JSON\n"
        "       zzv WORKER [options]              table builders (lut-func, lut-spline): print JSON\n"
        "       zzv run IN WORKER [options] , WORKER [options] , ... , OUT\n"
        "                                         several workers in turn, no intermediate files\n"
        "       zzv list                          every worker with its parameters\n"
        "       zzv WORKER --help                 one worker's parameters\n"
        "       zzv info [--stats] [format options] FILE\n"
        "                                         size and kind as JSON; --stats adds each channel's\n"
        "                                         minimum, maximum, mean and standard deviation\n"
        "       zzv --version\n\n"
        "IN or OUT '-' is standard input or output. zzv reads and writes PNG only. OUT is replaced\n"
        "only when the whole run succeeded (a symlink OUT is followed, its mode kept; devices such\n"
        "as /dev/null are written directly).\n\n"
        "Options (--name value or --name=value):\n"
        "  --region x,y,w,h | --region-ellipse x,y,w,h | --region-mask FILE\n"
        "                    change only these pixels (mask: non-zero pixels of a 1- or 8-bit image)\n"
        "  --with FILE       the second image of combine\n"
        "  --sigma S         gaussian, unsharp: blur sigma in pixels (0.9 ... 17.8) in place of\n"
        "                    --radius; the nearest radius is used (--verbose says which)\n"
        "  --progress        progress bar even when standard error is not a terminal\n"
        "  --quiet           no progress bar;  --verbose  say what is chosen on the user's behalf\n"
        "Format options (apply to IN):\n"
        "  --depth keep|8|16 expand palette and 1/2/4-bit input to 8-bit gray or 24-bit colour (8), or\n"
        "                    every sample to 16 bits (16), before the work. By default the filters\n"
        "                    (average, maximum, minimum, gaussian, unsharp) expand palette input to 8\n"
        "                    bits, as their new colours would otherwise be snapped back to the\n"
        "                    palette; point workers (invert, remap, ...) change the palette itself.\n"
        "                    --depth keep runs a filter on the palette image as it is.\n"
        "  --bits 12         16-bit gray data stored as a 12-bit bitmap\n"
        "  --signed          gray samples are two's complement\n"
        "  --low-bit N, --high-bit N   significant bits of gray data\n\n"
        "Gray+alpha input is worked on as colour with alpha and written back as gray+alpha.\n"
        "Units are the library's: --change in thousandths of the full range, --gamma in hundredths,\n"
        "--factor and --amount in percent.\n\n"
        "Exit status: 0 done, 1 failed (the input, the worker or the output; nothing written),\n"
        "2 bad command line, 130 cancelled (Ctrl-C; nothing written).\n",
        ZZV_VERSION);
    return Flushed(0);
}

void PrintParam(const Param &p) {
    std::string range;
    if (p.kind == Kind::List)
        range = "list of " + std::to_string(p.min) + " ... " + std::to_string(p.max);
    else if (p.kind == Kind::String)
        range = "text";
    else
        range = std::to_string(p.min) + " ... " + std::to_string(p.max) + ", default " + std::to_string(p.def);
    std::printf("      --%-20s %s: %s", p.name, range.c_str(), p.help);
    // The i-th name stands for the value min + i, the same rule ParseValue applies. With min 0 and
    // two names the text reads " (0 first, 1 second)".
    for (size_t i = 0; i < p.choices.size(); ++i)
        std::printf("%s%lld %s", i ? ", " : " (", static_cast<long long>(p.min) + static_cast<long long>(i),
                    p.choices[i]);
    std::printf("%s\n", p.choices.empty() ? "" : ")");
}

// The tests run from the most special worker to the plain one: no input, several outputs, JSON
// depending on a parameter, JSON in every case, and last the ordinary IN OUT.
std::string Synopsis(const Verb &v) {
    std::string s = std::string("zzv ") + v.name + " [options]" + (v.needsWith ? " --with FILE" : "");
    if (v.noInput) return s;
    s += " IN";
    if (v.outputs > 0) return s + " " + v.outputNames;
    if (v.jsonWhen) return s + " OUT (IN only with --" + v.jsonWhen + " 1)";
    return v.resultOnly ? s : s + " OUT";
}

int VerbHelp(const Verb &v) {
    std::printf("%s\n  %s%s\n", Synopsis(v).c_str(), v.help, v.resultOnly ? " (prints JSON)" : "");
    // A table builder works on no image, so the closing line about region and format options is
    // left out for it.
    if (v.noInput) {
        for (const Param &p : v.params) PrintParam(p);
        return Flushed(0);
    }
    for (const Param &p : v.params) PrintParam(p);
    // sigma is an option of this tool, not an entry in params, so the loop above does not print
    // it.
    if (v.sigma) std::printf("      --%-20s 0.9 ... 17.8: blur sigma in pixels, in place of --radius\n", "sigma");
    std::printf("  with the region and format options of zzv --help\n");
    return Flushed(0);
}

int List() {
    std::printf("Workers (zzv WORKER [options] IN OUT; zzv WORKER --help):\n");
    for (const Verb &v : Verbs()) {
        // The temporary string built for the output names lives until the end of the full
        // expression, so its c_str() is still valid while printf reads it.
        std::printf("  %-12s %s%s%s\n", v.name, v.help, v.needsWith ? " (needs --with FILE)" : "",
                    v.noInput       ? " (prints JSON; no IN or OUT)"
                    : v.resultOnly  ? " (prints JSON; no OUT)"
                    : v.outputs > 0 ? (std::string(" (writes ") + v.outputNames + ")").c_str()
                                    : "");
        for (const Param &p : v.params) PrintParam(p);
        if (v.sigma) std::printf("      --%-20s 0.9 ... 17.8: blur sigma in pixels, in place of --radius\n", "sigma");
    }
    return Flushed(0);
}

/* Every failure: the code and its meaning. */
int Fail(int32_t code, const std::string &what, const std::string &why = "") {
    // The lookup gives null for codes it does not know; the fallback text then stands in for the
    // meaning. The return value 1 is the exit status for failure.
    const char *text = ZzvResultMessage(code);
    if (!why.empty())
        std::fprintf(stderr, "zzv: %s: %s (result %d: %s)\n", what.c_str(), why.c_str(), code,
                     text ? text : "a code passed on from the kernel, display library or status callback");
    else
        std::fprintf(stderr, "zzv: %s failed with result %d: %s\n", what.c_str(), code,
                     text ? text : "a code passed on from the kernel, display library or status callback");
    return 1;
}

/* Decimal, or hexadecimal after 0x (colours as 0xBBGGRR). */
bool ParseInt(const char *s, int64_t *out) {
    // An empty string must be refused here: strtoll would leave end on the terminating zero and
    // the check below would take it as a good 0.
    if (!s || !*s) return false;
    char *end = nullptr;
    const bool hex = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    // strtoll would skip a space or accept a sign after the prefix, so "0x-5" is turned away by
    // asking for a hex digit first.
    if (hex && !std::isxdigit(static_cast<unsigned char>(s[2]))) return false;
    // The base is chosen explicitly and never 0, so leading zeros do not mean octal: "010" is 10
    // and "0x10" is 16. Values too large for long long come back clamped to its limits, which the
    // range checks in ParseValue, ParseList and ParseRect then refuse.
    long long v = std::strtoll(hex ? s + 2 : s, &end, hex ? 16 : 10);
    // Text left over after the number, as in "12px", makes the whole value invalid.
    if (*end) return false;
    *out = v;
    return true;
}

/* x,y,w,h with coordinates within +-2^20 and 0 < w, h <= maxSide. */
bool ParseRect(const char *s, int32_t r[4], int64_t maxSide) {
    // Values are collected here first and r is written only after the last check, so a refused
    // text leaves the caller's rectangle unchanged.
    int64_t v[4];
    std::string text = s ? s : "";
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        size_t comma = text.find(',', pos);
        std::string part = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        // The bound of 2^20 on each number keeps sums such as x + w, at most 2^21, well inside 32
        // bits for ApplyRegion. An empty part, as in "1,,3,4", fails in ParseInt.
        if (!ParseInt(part.c_str(), &v[i]) || v[i] < -(1 << 20) || v[i] > (1 << 20)) return false;
        // Exactly four numbers are required: "1,2,3" stops here at the third part for want of a
        // comma, and "1,2,3,4,5" stops below at the fourth because a comma follows it.
        if (i < 3 && comma == std::string::npos) return false;
        pos = comma + 1;
        if (i == 3 && comma != std::string::npos) return false;
    }
    if (v[2] <= 0 || v[3] <= 0 || v[2] > maxSide || v[3] > maxSide) return false;
    for (int i = 0; i < 4; ++i) r[i] = static_cast<int32_t>(v[i]);
    return true;
}

/* A region from per-row runs (left, right exclusive); empty rows allowed. */
int32_t SetRegionFromRows(BitmapHandle *b, const std::vector<std::vector<int32_t>> &rows) {
    // counts holds the number of coordinates in a row, not of pairs, and runs holds the rows
    // joined together. Rows {2,5}, {} and {0,1,4,6} become counts 2, 0, 4 and runs 2, 5, 0, 1, 4,
    // 6.
    std::vector<uint32_t> counts;
    std::vector<int32_t> runs;
    for (const auto &r : rows) {
        counts.push_back(static_cast<uint32_t>(r.size()));
        runs.insert(runs.end(), r.begin(), r.end());
    }
    HRGN h = W32_CreateRgnFromRuns(0, static_cast<int32_t>(rows.size()), counts.data(), runs.data());
    // The callers compare the result with 1, so -1 counts as failure like a refusal from the
    // display library.
    if (!h) return -1;
    int32_t r = DisSetBitmapRgnHandle(b, nullptr, h, 1);
    // The handle is released whether or not the bitmap took the region; r keeps the outcome.
    KrnDeleteObject(h);
    return r;
}

// Turns a row of zero and non-zero bytes into left, right pairs with right exclusive. The row 0 1
// 1 0 1 gives 1, 3, 4, 5; a row of zeros gives no pairs.
std::vector<int32_t> MaskRuns(const std::vector<uint8_t> &row) {
    std::vector<int32_t> runs;
    size_t x = 0;
    while (x < row.size()) {
        while (x < row.size() && !row[x]) ++x;
        // Reached when the row ends in zeros: without this exit an empty run at the row's end
        // would be added.
        if (x == row.size()) break;
        size_t s = x;
        while (x < row.size() && row[x]) ++x;
        runs.push_back(static_cast<int32_t>(s));
        runs.push_back(static_cast<int32_t>(x));
    }
    return runs;
}

/* Pixel centres inside the ellipse inscribed in the rectangle (w, h at most
   2^15, so the integer test below stays within 64 bits). */
int32_t SetEllipseRegion(BitmapHandle *b, const int32_t r[4]) {
    std::vector<std::vector<int32_t>> rows(static_cast<size_t>(b->Height));
    const int64_t w = r[2], h = r[3];
    // Columns are clipped to the bitmap, so the rectangle may start left of the image or reach
    // past its right edge. When it misses the image altogether x0 >= x1 and the rows stay empty.
    const int32_t x0 = std::max(0, r[0]), x1 = static_cast<int32_t>(std::min<int64_t>(b->Width, int64_t{r[0]} + w));
    for (int32_t y = 0; y < b->Height; ++y) {
        // Doubling keeps the half-pixel centres whole numbers: for h = 4 and a top edge at 0, rows
        // 0 ... 3 give -3, -1, 1, 3.
        const int64_t dy2 = 2 * (int64_t{y} - r[1]) + 1 - h;  // twice the offset from the centre
        // Besides skipping rows above and below the ellipse, this bounds dy2 by h. Together with
        // |dx2| < w each product in the test below is at most 2^60, so their sum cannot overflow.
        if (dy2 * dy2 > h * h || x0 >= x1) continue;
        std::vector<uint8_t> mask(static_cast<size_t>(b->Width), 0);
        for (int32_t x = x0; x < x1; ++x) {
            // For w = h = 4, the corner has dx2 = dy2 = -3 and 9 * 16 + 9 * 16 = 288 exceeds 256,
            // so it is outside; its neighbour with dx2 = -1 gives 16 + 144 = 160 and is inside.
            // The top row thus becomes the run 1, 3.
            const int64_t dx2 = 2 * (int64_t{x} - r[0]) + 1 - w;
            // (dx / w)^2 + (dy / h)^2 <= 1 in integers
            if (dx2 * dx2 * h * h + dy2 * dy2 * w * w <= w * w * h * h) mask[static_cast<size_t>(x)] = 1;
        }
        rows[static_cast<size_t>(y)] = MaskRuns(mask);
    }
    return SetRegionFromRows(b, rows);
}

bool SetMaskRegion(BitmapHandle *b, const std::string &path, std::string *error) {
    BitmapHandle mask{};
    // The mask is read with default options; --depth, --bits and the other format options describe
    // IN only.
    if (!LoadPng(path, &mask, LoadOptions{}, error)) return false;
    // The mask must match pixel for pixel, since row and column numbers are carried over to the
    // bitmap without scaling.
    bool ok = mask.Width == b->Width && mask.Height == b->Height && mask.BitsPerPixel <= 8;
    if (!ok) {
        *error = "the region mask must be a 1- or 8-bit image of the input's size";
    } else {
        std::vector<std::vector<int32_t>> rows(static_cast<size_t>(b->Height));
        std::vector<uint8_t> raw(static_cast<size_t>(mask.BytesPerLine));
        for (int32_t y = 0; y < mask.Height; ++y) {
            KrnGetBitmapRow(&mask, raw.data(), y, static_cast<uint32_t>(mask.BytesPerLine));
            std::vector<uint8_t> row(static_cast<size_t>(mask.Width));
            for (int32_t x = 0; x < mask.Width; ++x) {
                int bits = mask.BitsPerPixel;
                // Below 8 bits the leftmost pixel sits in the highest bits of a byte. For 1 bit
                // and x = 10 this reads byte 10 / 8 = 1 and shifts right by 8 - 1 - 2 = 5. The
                // stored value itself is tested, not the palette colour it points to.
                int v = bits == 8 ? raw[static_cast<size_t>(x)]
                                  : (raw[static_cast<size_t>(x * bits / 8)] >> (8 - bits - (x * bits) % 8)) &
                                        ((1 << bits) - 1);
                row[static_cast<size_t>(x)] = v != 0;
            }
            rows[static_cast<size_t>(y)] = MaskRuns(row);
        }
        // A mask without non-zero pixels can still get past this test; ApplyRegion looks
        // afterwards whether the bitmap really has a region.
        if (SetRegionFromRows(b, rows) != 1) {
            *error = "the display library refused the mask region";
            ok = false;
        }
    }
    // Both the refused and the accepted mask come through here, so the loaded image is released
    // either way.
    KrnFreeBitmap(&mask);
    return ok;
}

// Comparing device and inode finds the same file behind different spellings, symlinks and hard
// links. If either name cannot be looked up, such as an OUT that does not exist yet, the answer is
// false.
bool SameFile(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string Quoted(const std::string &path) { return path == "-" ? std::string("standard input") : path; }

/* Only the fields that mean something for the bitmap's kind; --stats adds
   per-channel minimum, maximum, mean and standard deviation. */
int Info(const std::string &path, const LoadOptions &options, bool stats) {
    BitmapHandle b{};
    std::string error;
    if (!LoadPng(path, &b, options, &error)) {
        std::fprintf(stderr, "zzv: %s\n", error.c_str());
        return 1;
    }
    std::string s = "{\"width\": " + std::to_string(b.Width) + ", \"height\": " + std::to_string(b.Height) +
                    ", \"bits\": " + std::to_string(b.BitsPerPixel);
    if (b.ColorOrder == ZZV_ORDER_GRAY) {
        // A HighBit of -1 stands for the top bit of the sample, so it is printed as BitsPerPixel -
        // 1, for example 11 for a 12-bit image.
        s += ", \"kind\": \"gray\", \"lowBit\": " + std::to_string(b.LowBit) +
             ", \"highBit\": " + std::to_string(b.HighBit == -1 ? b.BitsPerPixel - 1 : b.HighBit) +
             ", \"signed\": " + ((b.Flags & ZZV_FLAG_SIGNED) ? "true" : "false");
    } else if (b.BitsPerPixel <= 8) {
        s += ", \"kind\": \"palette\", \"paletteEntries\": " + std::to_string(b.ColorCount) +
             ", \"grayPalette\": " + (KrnIsGrayBitmap(&b) ? "true" : "false");
    } else {
        const char *order = b.ColorOrder == ZZV_ORDER_BGR ? "bgr" : b.ColorOrder == ZZV_ORDER_RGB ? "rgb" : "other";
        s += std::string(", \"kind\": \"colour\", \"colorOrder\": \"") + order +
             "\", \"alpha\": " + (b.BitsPerPixel == 32 || b.BitsPerPixel == 64 ? "true" : "false");
    }
    if (stats) {
        // Palette images: the colours of the entries used; signed gray: the signed values.
        const std::vector<const char *> names = ChannelNames(&b);
        // ReadSamples delivers the channels of a pixel next to each other, so sample i belongs to
        // channel i % n; the names must come in that same order.
        const size_t n = names.size();
        // Starting the minimum at plus infinity and the maximum at minus infinity lets the first
        // sample replace both.
        std::vector<double> lo(n, INFINITY), hi(n, -INFINITY), sum(n, 0), sum2(n, 0);
        const bool isSigned = (b.Flags & ZZV_FLAG_SIGNED) && b.ColorOrder == ZZV_ORDER_GRAY;
        // Two's complement samples arrive as unsigned numbers. At 16 bits wrap is 65536 and half
        // 32768, so 40000 becomes -25536 while 100 stays as it is.
        const double wrap = std::ldexp(1.0, b.BitsPerPixel), half = wrap / 2;
        std::vector<uint32_t> row;
        for (int32_t y = 0; y < b.Height; ++y) {
            if (!ReadSamples(&b, y, &row)) break;
            for (size_t i = 0; i < row.size(); ++i) {
                double v = row[i];
                if (isSigned && v >= half) v -= wrap;
                const size_t c = i % n;
                lo[c] = std::min(lo[c], v), hi[c] = std::max(hi[c], v), sum[c] += v, sum2[c] += v * v;
            }
        }
        const double count = static_cast<double>(b.Width) * b.Height;
        s += ", \"stats\": [";
        for (size_t c = 0; c < n; ++c) {
            // The variance is the mean of the squares less the square of the mean: samples 0 and 2
            // give 4 / 2 - 1 = 1. For a flat channel rounding can make this slightly negative, and
            // without the max the square root would be NaN.
            const double mean = sum[c] / count, var = std::max(0.0, sum2[c] / count - mean * mean);
            char text[256];
            std::snprintf(
                text, sizeof text,
                "%s{\"channel\": \"%s\", \"minimum\": %.0f, \"maximum\": %.0f, \"mean\": %.4f, \"stddev\": %.4f}",
                c ? ", " : "", names[c], lo[c], hi[c], mean, std::sqrt(var));
            s += text;
        }
        s += "]";
    }
    std::printf("%s}\n", s.c_str());
    KrnFreeBitmap(&b);
    return Flushed(0);
}

/* ---- Output files ---------------------------------------------------------- */

/* One OUT: a temporary beside a regular file (renamed onto it at the end),
   or a device, FIFO or standard output written directly. */
struct Output {
    std::string name;   /* as given */
    std::string target; /* symlinks followed */
    std::string tmp;    /* empty when written directly */
    // Null while nothing is open. CloseOutput clears it but keeps tmp, so a written temporary that
    // still waits for its rename is an entry with tmp set and no file.
    FILE *file = nullptr;
};

// "a.png" gives ".", "/a.png" gives "/" and "out/a.png" gives "out", so the result can always be
// followed by a slash and a file name.
std::string DirName(const std::string &p) {
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
}

/* Where writing name ends up: the final target of a chain of symlinks
   (which need not exist yet). */
bool ResolveLinks(const std::string &name, std::string *target, std::string *error) {
    // The links are followed by hand because rename onto a symlink would replace the link itself
    // and leave the file it points to untouched.
    std::string p = name;
    // The limit ends a circle of links, which would otherwise loop for ever; it is reported as
    // ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        // A name that does not exist ends the search as well: a dangling link is a valid OUT, and
        // its target is then created.
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return *target = p, true;
        // Some file systems, such as /proc, report size 0 for a link, hence the PATH_MAX fallback.
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = readlink(p.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) return *error = std::strerror(errno), false;
        // readlink adds no terminating zero, so the string is built from the returned length.
        const std::string link(buf.data(), static_cast<size_t>(n));
        // A relative link counts from the directory of the link, not from the current one:
        // "out/a.png" pointing to "../b.png" becomes "out/../b.png".
        p = link[0] == '/' ? link : DirName(p) + "/" + link;
    }
    return *error = std::strerror(ELOOP), false;
}

bool OpenOutput(Output *o, std::string *error) {
    if (o->name == "-") {
        o->target = o->name, o->file = stdout;
        return true;
    }
    if (!ResolveLinks(o->name, &o->target, error)) return false;
    struct stat st;
    const bool exists = stat(o->target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return *error = "it is a directory", false;
    // The file is opened without O_CREAT or O_TRUNC and tmp stays empty, which tells WriteOutputs
    // that there is nothing to rename.
    if (exists && !S_ISREG(st.st_mode)) {
        // Devices and FIFOs are written in place; replacing them would be wrong.
        const int fd = open(o->target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || !(o->file = fdopen(fd, "wb"))) {
            // When fdopen fails the descriptor still belongs to this function and has to be closed
            // here.
            if (fd >= 0) close(fd);
            return *error = std::strerror(errno), false;
        }
        return true;
    }
    mode_t mode;
    if (exists) {
        // The permission bits of the old file, including setuid, setgid and sticky, are carried
        // over to the temporary that will replace it.
        mode = st.st_mode & 07777;
    } else {
        // The umask can be read only by setting it, so it is put back at once. A mask of 022 gives
        // a new file the mode 0644, as an ordinary create would.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    const std::string base = o->target.substr(o->target.rfind('/') == std::string::npos ? 0 : o->target.rfind('/') + 1);
    // The temporary sits in the target's own directory because rename works only within one file
    // system. For "out/a.png" the pattern is "out/.a.png.zzv-XXXXXX".
    std::string tmpl = DirName(o->target) + "/." + base + ".zzv-XXXXXX";
    // mkstemp writes the chosen name over the X characters, so it needs a writable buffer with a
    // terminating zero.
    std::vector<char> path(tmpl.begin(), tmpl.end());
    path.push_back('\0');
    const int fd = mkstemp(path.data());
    if (fd < 0)
        return *error = std::string("cannot create a file in ") + DirName(o->target) + ": " + std::strerror(errno),
               false;
    o->tmp = path.data();
    // mkstemp creates the file readable and writable by the owner alone, so the mode worked out
    // above has to be set explicitly.
    if (fchmod(fd, mode) != 0 || !(o->file = fdopen(fd, "wb"))) {
        *error = std::strerror(errno);
        close(fd);
        unlink(o->tmp.c_str());
        // With tmp cleared, a later AbandonOutput on this entry does not try to remove the file a
        // second time.
        o->tmp.clear();
        return false;
    }
    return true;
}

/* Closes the file; a temporary is removed. */
void AbandonOutput(Output *o) {
    // Works on an entry in whatever state it is: not yet opened, open, closed or already
    // abandoned. WriteOutputs relies on this when it runs over its whole list. stdout is left open
    // for the rest of the program.
    if (o->file && o->file != stdout) std::fclose(o->file);
    o->file = nullptr;
    if (!o->tmp.empty()) unlink(o->tmp.c_str());
    o->tmp.clear();
}

bool CloseOutput(Output *o, std::string *error) {
    FILE *f = o->file;
    // Cleared before fclose, since the stream is gone even when fclose fails; AbandonOutput would
    // otherwise close it twice.
    o->file = nullptr;
    // Buffered data may reach the disk only in this flush or in fclose, so a late write error is
    // found here, before the rename takes place.
    if (f == stdout) {
        if (std::fflush(f) == 0 && !std::ferror(f)) return true;
    } else if (std::fclose(f) == 0) {
        return true;
    }
    *error = std::strerror(errno);
    return false;
}

/* ---- The command line ----------------------------------------------------- */

struct RegionSpec {
    // The option texts as typed, at most one of them non-empty because ParseArgs refuses a second
    // region option. FinishStep checks the rectangle forms and ApplyRegion turns them into a
    // region.
    std::string rect, ellipse, mask;
    bool any() const { return !rect.empty() || !ellipse.empty() || !mask.empty(); }
};

/* One worker of a run with its options. */
struct Step {
    const Verb *verb = nullptr;
    Values values;
    RegionSpec region;
    std::string with;
    // NAN means that --sigma was not given; ParseDouble refuses "nan", so the user cannot type
    // this marker.
    double sigma = NAN;
    // Needed because FinishStep fills in the default radius before it looks at sigma; from then on
    // the values no longer show whether the user gave one.
    bool radiusGiven = false;
};

// Settings of the whole run. In a chain the segments write into the same object, so a later
// --depth replaces an earlier one even if it stands in another step.
struct Common {
    LoadOptions load;
    bool depthGiven = false, keepDepth = false;
    bool progress = false, quiet = false, verbose = false, stats = false;
};

bool ParseDouble(const char *s, double *out) {
    if (!s || !*s) return false;
    char *end = nullptr;
    *out = std::strtod(s, &end);
    // strtod accepts "inf" and "nan" and returns infinity for numbers that are too large; isfinite
    // turns these away.
    return !*end && std::isfinite(*out);
}

/* A parameter value: a number in range, or one of the parameter's names. */
bool ParseValue(const Param &p, const char *s, int64_t *out) {
    if (!s) return false;
    // Names are tried before numbers. With min 1, the second name yields 1 + 1 = 2.
    for (size_t i = 0; i < p.choices.size(); ++i)
        if (std::strcmp(s, p.choices[i]) == 0) return *out = p.min + static_cast<int64_t>(i), true;
    return ParseInt(s, out) && *out >= p.min && *out <= p.max;
}

bool ParseList(const Param &p, const std::string &s, std::vector<int64_t> *out) {
    size_t pos = 0;
    // Clearing first makes the result hold this text's numbers only. An empty part, such as the
    // end of "1,2,", fails in ParseInt, so an accepted list has at least one number.
    out->clear();
    while (true) {
        const size_t comma = s.find(',', pos);
        int64_t v;
        const std::string part = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (!ParseInt(part.c_str(), &v) || v < p.min || v > p.max) return false;
        out->push_back(v);
        if (comma == std::string::npos) return true;
        pos = comma + 1;
    }
}

/* Reads options and positional arguments; --name=value is --name value.
   Returns an error message, "help" for --help, or "". */
std::string ParseArgs(const std::vector<std::string> &args, Step *step, Common *common,
                      std::vector<std::string> *files) {
    // Without a step, as for info and for the OUT segment of a chain, no worker is known;
    // parameters, regions, --with and --sigma are then reported as unknown options.
    const Verb *verb = step ? step->verb : nullptr;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        if (a == "-h" || a == "--help") return "help";
        // Only arguments that start with two dashes and have more after them are options. "-"
        // passes through as a file name, and so does a lone "-5"; after an option that takes a
        // value, "-5" is read as that value.
        if (a.rfind("--", 0) != 0 || a == "--") {
            files->push_back(a);
            continue;
        }
        std::string name = a.substr(2), inlineValue;
        const size_t eq = name.find('=');
        const bool hasInline = eq != std::string::npos;
        // The value has to be copied out before name is cut at the equals sign.
        if (hasInline) inlineValue = name.substr(eq + 1), name = name.substr(0, eq);
        // The value: after '=', or the next argument (consumed by take()).
        bool taken = false;
        // This only looks at the next argument; i moves on when an option asks for the value
        // through take(), so a flag does not swallow the file name after it. It is null when the
        // option is the last argument.
        const char *next = hasInline ? inlineValue.c_str() : i + 1 < args.size() ? args[i + 1].c_str() : nullptr;
        auto take = [&]() {
            if (!hasInline && next) ++i;
            taken = true;
            return next;
        };
        const Param *param = nullptr;
        if (verb)
            for (const Param &p : verb->params)
                if (name == p.name) param = &p;
        int64_t v = 0;
        // For these five names a worker's own parameter of the same name comes first; the tool's
        // flag applies only where the worker has none.
        if (!param &&
            (name == "signed" || name == "progress" || name == "quiet" || name == "verbose" || name == "stats")) {
            if (hasInline) return "--" + name + " takes no value";
            bool &flag = name == "signed"     ? common->load.isSigned
                         : name == "progress" ? common->progress
                         : name == "quiet"    ? common->quiet
                         : name == "verbose"  ? common->verbose
                                              : common->stats;
            if (name == "stats" && verb) return "--stats belongs to zzv info";
            flag = true;
        } else if (name == "bits") {
            // A missing value reaches ParseInt as null and is refused there, so it gets the same
            // message as a wrong one.
            if (!ParseInt(take(), &v) || v != 12) return "--bits takes 12";
            common->load.bits = 12;
        } else if (name == "depth") {
            const char *d = take();
            if (d && std::strcmp(d, "keep") == 0) {
                // Depth 0 asks for no conversion, and keepDepth stops Run from expanding the input
                // for filters. A later --depth 8 or 16 takes this back.
                common->keepDepth = true, common->load.depth = 0;
            } else if (ParseInt(d, &v) && (v == 8 || v == 16)) {
                common->keepDepth = false, common->load.depth = static_cast<int>(v);
            } else {
                return "--depth takes keep, 8 or 16";
            }
            common->depthGiven = true;
        } else if (name == "low-bit" || name == "high-bit") {
            if (!ParseInt(take(), &v) || v < (name == "low-bit" ? 0 : -1) || v > 15)
                return "--" + name + " takes a bit number 0 ... 15" + (name == "high-bit" ? " (or -1)" : "");
            (name == "low-bit" ? common->load.lowBit : common->load.highBit) = static_cast<int>(v);
        } else if (verb && (name == "region" || name == "region-ellipse" || name == "region-mask")) {
            const char *value = take();
            if (!value || !*value) return "missing value for --" + name;
            if (step->region.any()) return "give at most one region option";
            (name == "region"           ? step->region.rect
             : name == "region-ellipse" ? step->region.ellipse
                                        : step->region.mask) = value;
        } else if (verb && verb->needsWith && name == "with") {
            const char *value = take();
            if (!value || !*value) return "missing value for --with";
            step->with = value;
        } else if (verb && verb->sigma && name == "sigma") {
            if (!ParseDouble(take(), &step->sigma) || step->sigma < 0.87 || step->sigma > 17.87)
                return "--sigma takes a sigma in pixels, 0.9 ... 17.8";
        } else if (param && param->kind == Kind::List) {
            std::vector<int64_t> list;
            const char *value = take();
            if (!value || !ParseList(*param, value, &list))
                return "--" + name + " takes numbers in " + std::to_string(param->min) + " ... " +
                       std::to_string(param->max) + " separated by commas";
            step->values.lists[name] = list;
        } else if (param && param->kind == Kind::String) {
            const char *value = take();
            if (!value) return "missing value for --" + name;
            step->values.strings[name] = value;
        } else if (param) {
            if (!ParseValue(*param, take(), &v))
                return "--" + name + " takes a value in " + std::to_string(param->min) + " ... " +
                       std::to_string(param->max) +
                       (param->choices.empty() ? "" : " or a name (zzv " + std::string(verb->name) + " --help)");
            step->values.ints[name] = v;
            // Remembers the radius once seen; later options must not reset it.
            step->radiusGiven |= name == "radius";
        } else {
            return "unknown option --" + name + (verb ? std::string(" for ") + verb->name : std::string()) + " (zzv " +
                   (verb ? std::string(verb->name) + " --help" : std::string("--help")) + ")";
        }
        if (hasInline && !taken) return "--" + name + " takes no value";
    }
    return "";
}

// The pointer is kept in Step and used until the run ends, so the list that Verbs() refers to has
// to stay in place that long.
const Verb *FindVerb(const std::string &name) {
    for (const Verb &v : Verbs())
        if (name == v.name) return &v;
    return nullptr;
}

/* Whether the step prints JSON in place of writing an image (given values:
   parameters left at their defaults are 0 for jsonWhen). */
bool PrintsJson(const Verb &v, const Values &values) {
    // Run asks this before FinishStep has filled in the defaults and again afterwards. The two
    // answers agree only as long as the jsonWhen parameter defaults to 0.
    if (v.resultOnly) return true;
    if (!v.jsonWhen) return false;
    const auto it = values.ints.find(v.jsonWhen);
    return it != values.ints.end() && it->second != 0;
}

/* After parsing: defaults, --sigma, and the verb's own argument check. */
std::string FinishStep(Step *step, bool verbose) {
    const Verb &v = *step->verb;
    // The defaults come first because the sigma test reads flags and the worker's own check reads
    // the values. Only integer parameters get one; lists and texts that were not given stay
    // absent.
    for (const Param &p : v.params)
        if (p.kind == Kind::Int && !step->values.ints.count(p.name)) step->values.ints[p.name] = p.def;
    if (!std::isnan(step->sigma)) {
        if (step->radiusGiven) return "give --radius or --sigma, not both";
        if (std::string(v.name) == "unsharp" && (step->values.at("flags") & 15) == 0)
            return "--sigma needs the Gaussian blur (--flags with a non-zero blur kind)";
        double actual = 0;
        const int32_t radius = RadiusForSigma(step->sigma, &actual);
        // Replaces the default set above, so the worker sees an ordinary radius and knows nothing
        // of sigma.
        step->values.ints["radius"] = radius;
        if (verbose)
            std::fprintf(stderr, "zzv: %s: --sigma %g uses --radius %d (sigma %.3f pixels)\n", v.name, step->sigma,
                         radius, actual);
    }
    if (v.check) {
        const std::string why = v.check(step->values);
        if (!why.empty()) return std::string(v.name) + ": " + why;
    }
    // The rectangle is parsed here only to refuse a bad one before any file is read; ApplyRegion
    // parses the same text again and can then ignore the return value.
    int32_t rect[4];
    if (!step->region.rect.empty() && !ParseRect(step->region.rect.c_str(), rect, 1 << 20))
        return "--region takes x,y,w,h with w, h > 0";
    // Ellipses have the smaller limit of 2^15 because SetEllipseRegion multiplies the squares of
    // both sides.
    if (!step->region.ellipse.empty() && !ParseRect(step->region.ellipse.c_str(), rect, 1 << 15))
        return "--region-ellipse takes x,y,w,h with 0 < w, h <= 32768";
    if (v.needsWith && step->with.empty()) return std::string(v.name) + " needs --with FILE";
    return "";
}

/* Puts the step's region on the bitmap (a region that selects no pixel is
   refused: the display library drops it and the worker would change all). */
bool ApplyRegion(BitmapHandle *b, const RegionSpec &region) {
    // The bitmap passes from step to step, so the previous step's region is removed first; a step
    // without a region option then works on the whole image.
    if (DisBitmapHasRgn(b)) DisFreeBitmapRgn(b);
    if (!region.any()) return true;
    int32_t rect[4] = {0, 0, 0, 0};
    int32_t r = 1;
    std::string error;
    if (!region.rect.empty()) {
        ParseRect(region.rect.c_str(), rect, 1 << 20);
        // RECT holds edges, not sizes, with right and bottom exclusive: 10,20,30,40 becomes 10,
        // 20, 40, 60.
        RECT rc{rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3]};
        r = DisSetBitmapRgnRect(b, nullptr, &rc, 1);
    } else if (!region.ellipse.empty()) {
        ParseRect(region.ellipse.c_str(), rect, 1 << 15);
        r = SetEllipseRegion(b, rect);
    } else if (!SetMaskRegion(b, region.mask, &error)) {
        std::fprintf(stderr, "zzv: --region-mask %s: %s\n", region.mask.c_str(), error.c_str());
        return false;
    }
    // Fail prints the message; its exit status is dropped by the comma and false tells Run to
    // return 1.
    if (r != 1) return Fail(r, "setting the region"), false;
    if (!DisBitmapHasRgn(b)) {
        std::fprintf(stderr, "zzv: the region holds no pixel of the image; nothing written\n");
        return false;
    }
    return true;
}

struct Freer {
    // Releases the bitmap on whichever way the scope is left, exceptions included. The flag is
    // read at that moment, so a handle that was still zero when the Freer was made, or stayed
    // zero, is handled too.
    BitmapHandle *b;
    ~Freer() {
        if (b->Flags & ZZV_FLAG_ALLOCATED) KrnFreeBitmap(b);
    }
};

void FreeAll(std::vector<BitmapHandle> *bitmaps) {
    for (BitmapHandle &b : *bitmaps)
        if (b.Flags & ZZV_FLAG_ALLOCATED) KrnFreeBitmap(&b);
    bitmaps->clear();
}

/* Writes every result to its OUT: all temporaries first, then the renames,
   so a failure anywhere leaves every OUT as it was. */
int WriteOutputs(const std::vector<std::string> &names, const std::vector<const BitmapHandle *> &bitmaps,
                 const PngKind &kind, Progress *progress) {
    // Entry i of names belongs to entry i of bitmaps, so there must be at least as many bitmaps as
    // names.
    std::vector<Output> outs(names.size());
    std::string error;
    for (size_t i = 0; i < names.size(); ++i) {
        outs[i].name = names[i];
        progress->Start(names.size() > 1 ? "writing " + std::to_string(i + 1) + "/" + std::to_string(names.size())
                                         : std::string("writing"));
        // The chain stops at the first failure. When saving fails, AbandonOutput closes and
        // removes the temporary and yields false, so CloseOutput does not run on a null file.
        const bool ok =
            OpenOutput(&outs[i], &error) &&
            (SavePng(outs[i].file, bitmaps[i], kind, &error,
                     [&](int64_t done, int64_t total) { progress->Draw(static_cast<int>(done * 100 / total)); }) ||
             (AbandonOutput(&outs[i]), false)) &&
            CloseOutput(&outs[i], &error);
        // An interrupt during saving does not stop the encoder; it is noticed here after the file
        // is done, while the renames are still ahead.
        if (!ok || g_interrupted) {
            progress->Start("");
            // Runs over the whole list: finished temporaries are removed, and entries not opened
            // yet hold nothing to undo.
            for (Output &o : outs) AbandonOutput(&o);
            if (!ok) {
                std::fprintf(stderr, "zzv: cannot write %s: %s; nothing written\n",
                             names[i] == "-" ? "standard output" : names[i].c_str(), error.c_str());
                return 1;
            }
            std::fprintf(stderr, "zzv: interrupted; nothing written\n");
            return 130;
        }
    }
    for (size_t i = 0; i < outs.size(); ++i) {
        // Standard output, devices and FIFOs have no temporary; their data has already been
        // delivered.
        if (outs[i].tmp.empty()) continue;
        if (std::rename(outs[i].tmp.c_str(), outs[i].target.c_str()) != 0) {
            // Saved at once because the unlink calls in AbandonOutput may change errno before the
            // message is printed.
            const int e = errno;
            for (size_t k = i; k < outs.size(); ++k) AbandonOutput(&outs[k]);
            std::fprintf(stderr, "zzv: cannot write %s: %s\n", names[i].c_str(), std::strerror(e));
            return 1;
        }
    }
    return 0;
}

/* OUT names are checked before any work: empty, other formats, inputs. */
std::string CheckOutName(const std::string &out, const std::vector<std::string> &inputs) {
    if (out.empty()) return "OUT is an empty file name";
    const size_t slash = out.rfind('/'), dot = out.rfind('.');
    // A dot before the last slash belongs to a directory, and one right after it marks a hidden
    // file; neither starts an extension. "v1.2/out" therefore passes without one, "out.PNG" passes
    // after lowering, and "out.jpg" is refused.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
        std::string ext = out.substr(dot + 1);
        for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext != "png") return out + ": zzv writes PNG only (name OUT .png, or - for standard output)";
    }
    if (out == "-" && isatty(1)) return "standard output is a terminal: redirect it or name OUT";
    for (const std::string &in : inputs)
        if (!in.empty() && out != "-" && (out == in || SameFile(in, out))) return "OUT must not be an input file";
    return "";
}

/* A verb that works on no image: its JSON, or the failure. */
int RunTable(const Step &step) {
    std::string json, message;
    // The null pointers are the bitmap, the second image and the result list: a table builder gets
    // only its values and the places for its JSON and message.
    Job job{nullptr, nullptr, step.values, &json, &message, nullptr};
    const int32_t result = step.verb->run(job);
    if (result != 1) return Fail(result, step.verb->name, message);
    std::printf("%s\n", json.c_str());
    return Flushed(0);
}

/* The steps of a run: zzv WORKER ... IN OUT, or zzv run IN STEP , STEP , ... , OUT. */
int Run(int argc, char **argv) {
    if (argc < 2) return Usage("give a worker (zzv list) or --help");
    const std::string cmd = argv[1];
    std::vector<std::string> rest(argv + 2, argv + argc);
    if (cmd == "-h" || cmd == "--help" || cmd == "help") return Help();
    if (cmd == "--version") return std::printf("zzv %s\n", ZZV_VERSION), Flushed(0);
    if (cmd == "list") return rest.empty() ? List() : Usage("list takes no arguments");

    Common common;
    std::vector<Step> steps;
    std::vector<std::string> files;
    if (cmd == "info") {
        const std::string why = ParseArgs(rest, nullptr, &common, &files);
        if (why == "help") return Help();
        if (!why.empty()) return Usage(why);
        if (files.size() != 1) return Usage("info takes one FILE");
        return Info(files[0], common.load, common.stats);
    }
    if (cmd == "run") {
        // IN, then steps separated by ",", the last segment being OUT.
        std::vector<std::vector<std::string>> segments(1);
        // Only an argument that is exactly "," separates steps, so list values such as 1,2,3 stay
        // whole.
        for (const std::string &a : rest) {
            if (a == ",")
                segments.emplace_back();
            else
                segments.back().push_back(a);
        }
        if (segments[0].empty() || segments[0].size() < 2) return Usage("run takes IN WORKER [options] , ... , OUT");
        files.push_back(segments[0][0]);
        // With IN removed, the first segment starts with its worker name like the others and the
        // loop needs no special case.
        segments[0].erase(segments[0].begin());
        for (size_t s = 0; s < segments.size(); ++s) {
            std::vector<std::string> &seg = segments[s];
            const bool last = s + 1 == segments.size();
            if (seg.empty()) return Usage("an empty step between commas");
            const Verb *verb = FindVerb(seg[0]);
            // The last segment counts as OUT only if its first word is no worker's name. An OUT
            // file called the same as a worker has to be written with a path, such as ./NAME.
            if (!verb && last && s > 0) {
                // OUT, with the run's common options if any.
                std::vector<std::string> out;
                const std::string why = ParseArgs(seg, nullptr, &common, &out);
                if (why == "help") return Help();
                if (!why.empty()) return Usage(why);
                if (out.size() != 1) return Usage("run ends with , OUT (one file)");
                files.push_back(out[0]);
                continue;
            }
            if (!verb) return Usage("unknown worker '" + seg[0] + "' (zzv list)");
            if (verb->outputs > 0)
                return Usage(std::string(verb->name) + " writes several images and cannot be chained");
            if (verb->noInput) return Usage(std::string(verb->name) + " works on no image and cannot be chained");
            Step step;
            step.verb = verb;
            std::vector<std::string> extra;
            const std::string why =
                ParseArgs(std::vector<std::string>(seg.begin() + 1, seg.end()), &step, &common, &extra);
            if (why == "help") return VerbHelp(*verb);
            if (!why.empty()) return Usage(why);
            // last refers to the segment, so a step that prints JSON may not be followed by an OUT
            // either.
            if (PrintsJson(*verb, step.values) && !last)
                return Usage(std::string(verb->name) + " prints JSON: only the last step may");
            if (!extra.empty())
                return Usage("'" + extra[0] + "' in the " + verb->name +
                             " step: a step takes options only (OUT comes last, after a comma)");
            steps.push_back(step);
        }
        if (steps.empty()) return Usage("run needs at least one worker");
        // files holds IN and, if given, OUT; a run that ends in an image needs both.
        if (!PrintsJson(*steps.back().verb, steps.back().values) && files.size() != 2)
            return Usage("run ends with , OUT");
    } else {
        const Verb *verb = FindVerb(cmd);
        if (!verb) return Usage("unknown worker '" + cmd + "' (zzv list)");
        Step step;
        step.verb = verb;
        const std::string why = ParseArgs(rest, &step, &common, &files);
        if (why == "help") return VerbHelp(*verb);
        if (!why.empty()) return Usage(why);
        const bool json = PrintsJson(*verb, step.values);
        // Counts IN and the outputs: 0 for a table builder, 1 for a worker that prints JSON, 1 + 3
        // = 4 for a worker with three outputs, and 2 for the ordinary one.
        const size_t want = verb->noInput ? 0
                                          : 1 + (json                ? 0
                                                 : verb->outputs > 0 ? static_cast<size_t>(verb->outputs)
                                                                     : 1);
        if (files.size() != want)
            return Usage(verb->noInput       ? std::string(verb->name) + " takes no IN or OUT (it prints JSON)"
                         : json              ? std::string(verb->name) + " takes IN only (it prints JSON)"
                         : verb->outputs > 0 ? std::string("give IN ") + verb->outputNames
                                             : std::string("give IN and OUT"));
        steps.push_back(step);
    }
    // All steps are checked before the first file is read, so a mistake in the last step costs no
    // work.
    for (Step &step : steps) {
        const std::string why = FinishStep(&step, common.verbose);
        if (!why.empty()) return Usage(why);
    }
    // Such a worker is refused inside a chain, so here it is the only step, and files is empty;
    // this return must come before files[0] is used.
    if (steps.back().verb->noInput) return RunTable(steps.back());
    std::vector<std::string> inputs = {files[0]};
    // Options that were not given add empty strings, which the later checks pass over.
    for (const Step &step : steps) inputs.push_back(step.with), inputs.push_back(step.region.mask);
    int stdinUsers = 0;
    // Standard input can be read only once, so IN, --with and --region-mask may claim it once in
    // total.
    for (const std::string &in : inputs) stdinUsers += in == "-";
    if (stdinUsers > 1) return Usage("only one input can be standard input");
    const std::vector<std::string> outs(files.begin() + 1, files.end());
    for (size_t i = 0; i < outs.size(); ++i) {
        const std::string why = CheckOutName(outs[i], inputs);
        if (!why.empty()) return Usage(why);
        // SameFile adds the case of two spellings of one existing file; without the check the
        // second rename would overwrite the first result.
        for (size_t k = 0; k < i; ++k)
            if (outs[k] == outs[i] || SameFile(outs[k], outs[i])) return Usage("give each OUT once");
    }

    Progress progress;
    // --quiet wins over --progress; without either the bar appears only when standard error is a
    // terminal.
    progress.show = !common.quiet && (common.progress || isatty(2));
    if (const char *k = std::getenv("ZZV_CANCEL_AT")) {
        int64_t n = 0;
        if (!ParseInt(k, &n) || n < 1) return Usage("ZZV_CANCEL_AT takes a report number from 1");
        progress.cancelAt = static_cast<long>(n);
    }
    int64_t failAt = 0;
    if (const char *k = std::getenv("ZZV_FAIL_ALLOCATION")) {
        // The upper limit matches the 32-bit count that KrnDebugFailAllocation takes.
        if (!ParseInt(k, &failAt) || failAt < 1 || failAt > INT32_MAX)
            return Usage("ZZV_FAIL_ALLOCATION takes an allocation number from 1");
    }

    // Filters expand palette and low-depth input unless --depth says otherwise.
    LoadOptions load = common.load;
    // IN is loaded once for the whole chain, so a single filter among the steps is enough to
    // expand it for all of them.
    bool anyFilter = false;
    for (const Step &step : steps) anyFilter |= step.verb->filter;
    load.expandIndexed = anyFilter && !common.keepDepth;
    BitmapHandle bitmap{};
    // Declared right after the bitmap and before it is loaded, so the later returns need no
    // cleanup of their own for it.
    Freer freeBitmap{&bitmap};
    PngKind kind;
    std::string error;
    if (!LoadPng(files[0], &bitmap, load, &error, &kind)) {
        std::fprintf(stderr, "zzv: %s\n", error.c_str());
        return 1;
    }
    if (common.verbose && kind.indexed && load.expandIndexed && !common.depthGiven)
        std::fprintf(
            stderr, "zzv: %s: palette input expanded to %d-bit %s for the filter (--depth keep filters it as is)\n",
            Quoted(files[0]).c_str(), bitmap.BitsPerPixel, bitmap.ColorOrder == ZZV_ORDER_GRAY ? "gray" : "colour");

    // Installed after IN has been read; until then Ctrl-C ends the program in the default way.
    // From here on it only sets the flag, which takes effect at the next status report or check.
    std::signal(SIGINT, OnInterrupt);
    std::string json;
    std::vector<BitmapHandle> results;
    for (size_t s = 0; s < steps.size(); ++s) {
        const Step &step = steps[s];
        const std::string label =
            steps.size() > 1 ? std::to_string(s + 1) + "/" + std::to_string(steps.size()) + " " + step.verb->name
                             : std::string(step.verb->name);
        // Declared inside the loop, so a step's second image is released before the next step
        // begins.
        BitmapHandle with{};
        Freer freeWith{&with};
        if (!step.with.empty() && !LoadPng(step.with, &with, LoadOptions{}, &error)) {
            std::fprintf(stderr, "zzv: --with %s\n", error.c_str());
            return 1;
        }
        if (!ApplyRegion(&bitmap, step.region)) return 1;
        progress.Start(label);
        StatusCallback oldCb = nullptr;
        void *oldUser = nullptr;
        // The callback holds a pointer to progress, a local of this function. The previous one is
        // therefore saved here and put back as soon as the worker returns.
        KrnSwapStatusCallback(OnStatus, &progress, &oldCb, &oldUser);
        std::string message;
        Job job{&bitmap, step.with.empty() ? nullptr : &with, step.values, &json, &message, &results};
        // Armed only around the worker, so allocations made while loading or saving are not
        // counted; the call with 0, 0 disarms it. In a chain it is armed anew for each step.
        if (failAt) KrnDebugFailAllocation(static_cast<int32_t>(failAt), 0);
        const int32_t result = step.verb->run(job);
        if (failAt) KrnDebugFailAllocation(0, 0);
        KrnSwapStatusCallback(oldCb, oldUser, nullptr, nullptr);
        progress.Start("");
        // Result 0 is a cancel by the callback. The second test covers Ctrl-C that came after the
        // last status report: the worker finished with 1, but the user still asked to stop.
        if (result == 0 || (g_interrupted && result == 1)) {
            FreeAll(&results);
            std::fprintf(stderr, "zzv: %s was cancelled (result 0: %s); nothing written\n", step.verb->name,
                         ZzvResultMessage(0));
            return 130;
        }
        if (result != 1) {
            FreeAll(&results);
            FreeAll(&results);
            return Fail(result, step.verb->name, message);
        }
    }
    // The last step has printed its answer into json and no image is written, even if earlier
    // steps changed the pixels.
    if (PrintsJson(*steps.back().verb, steps.back().values)) {
        std::printf("%s\n", json.c_str());
        return Flushed(0);
    }
    std::vector<const BitmapHandle *> images;
    if (steps.back().verb->outputs > 0) {
        // These are pointers into results, so the vector must not grow or be cleared until
        // WriteOutputs has returned.
        for (const BitmapHandle &r : results) images.push_back(&r);
    } else {
        images.push_back(&bitmap);
    }
    // A result that replaces IN is written with the kind noted while reading it; separate result
    // images have no such source and use a default kind.
    const int status = WriteOutputs(outs, images, steps.back().verb->outputs > 0 ? PngKind{} : kind, &progress);
    FreeAll(&results);
    return status;
}

/* ZZV_CHECK_LEAKS=1 (for tests): every kernel block and object must be
   released at exit, else the leaks are listed and the exit status is 3. */
int CheckLeaks(int status) {
    // Only the presence of the variable counts, so the value 0 turns the check on too.
    if (!std::getenv("ZZV_CHECK_LEAKS")) return status;
    // Called with the status Run returned, when Run's own bitmaps have already been released by
    // their destructors; anything still counted has been left behind.
    const int32_t blocks = KrnDebugLiveBlocks(), objects = KrnDebugLiveObjects();
    if (blocks == 0 && objects == 0) return status;
    char text[2048];
    KrnDebugListLeaks(text, sizeof text);
    std::fprintf(stderr, "zzv: %d kernel blocks and %d objects still live at exit:\n%s", blocks, objects, text);
    return 3;
}

}  // namespace

int main(int argc, char **argv) {
    // Catching here makes sure the stack is unwound, so the Freer objects run. An exception skips
    // the leak check and ends with status 1.
    try {
        return CheckLeaks(Run(argc, argv));
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "zzv: out of memory\n");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "zzv: %s\n", e.what());
    }
    return 1;
}

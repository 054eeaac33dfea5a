/* Times every row of Rows() against OpenCV (one thread) and a plain copy
   pass on 4096 x 4096 images tiled from the sample photographs; checks that
   both computed the same result; prints one table and writes it as CSV.
   Usage: zzv_bench [images dir] [csv path] [runs] [row filter] [amd64 peer]
   With the amd64 peer program, OpenCV's amd64 build times the same rows
   in turn with the others (a second ratio). */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "bench.h"
#include "png_io.h"
#include "simd_level.h"

using Clock = std::chrono::steady_clock;

namespace bench {

namespace {

// Directory that MakeImage prefixes to each photograph's file name; main replaces it with the
// first argument before any image is made.
std::string gImageDir = "images";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts its own copy, so the caller's samples stay in run order, which the per-run ratios in main
// rely on. An even count gives the upper of the two middle values: of 4 samples, index 2, the
// third smallest. The vector must not be empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Puts the source pixels back after a worker changed the bitmap in place. It copies whole rows
// with their padding, which works because pristine is laid out with the bitmap's own BytesPerLine.
// The same call, timed, is the benchmark's copy pass.
void Restore(Image &img) { std::memcpy(img.bitmap.KrnData, img.pristine.data(), img.pristine.size()); }

int MatType(Kind kind) { return kind == Kind::Color24 ? CV_8UC3 : kind == Kind::Gray16 ? CV_16UC1 : CV_8UC1; }

/* Tiles the photograph over 4096 x 4096 in the kind's format (random data
   for Random8; seed picks the noise). */
bool MakeImage(Kind kind, const std::string &photo, uint32_t seed, Image *img) {
    zzvtool::LoadOptions opt;
    BitmapHandle src{};
    std::string error;
    const bool color = kind == Kind::Color24;
    if (kind != Kind::Random8 && !zzvtool::LoadPng(gImageDir + "/" + photo, &src, opt, &error)) {
        std::fprintf(stderr, "zzv_bench: %s\n", error.c_str());
        return false;
    }
    // Bytes per pixel of the photograph, not of the target: Gray16 is also made from an 8-bit
    // photograph, so it has 1 here and 16 in bits below.
    const int bpp = color ? 3 : 1;
    if (kind != Kind::Random8 && src.BitsPerPixel != 8 * bpp) {
        std::fprintf(stderr, "zzv_bench: %s is not %d-bit\n", photo.c_str(), 8 * bpp);
        KrnFreeBitmap(&src);
        return false;
    }
    const int bits = color ? 24 : kind == Kind::Gray16 ? 16 : 8;
    const bool palette = kind == Kind::GrayPal8;
    std::vector<RGBQUAD> gray(256);
    for (int i = 0; i < 256; ++i) {
        const uint8_t v = static_cast<uint8_t>(i);
        gray[static_cast<size_t>(i)] = RGBQUAD{v, v, v, 0};
    }
    if (KrnCreateBitmap(&img->bitmap, 216, 1, kSize, kSize, bits, color || palette ? 1 : 2,
                        palette ? gray.data() : nullptr, 1, 0, nullptr) != 1) {
        std::fprintf(stderr, "zzv_bench: cannot create a %d-bit bitmap\n", bits);
        // For Random8 nothing was loaded and src is still zeroed, so the flag test skips the free.
        if (src.Flags & ZZV_FLAG_ALLOCATED) KrnFreeBitmap(&src);
        return false;
    }
    const int bpl = img->bitmap.BytesPerLine;
    img->pristine.assign(static_cast<size_t>(bpl) * kSize, 0);
    // Random8 leaves BytesPerLine at 0; the buffer then gets one byte and is not read.
    std::vector<uint8_t> srow(src.BytesPerLine > 0 ? static_cast<size_t>(src.BytesPerLine) : 1);
    for (int y = 0; y < kSize; ++y) {
        uint8_t *d = img->pristine.data() + static_cast<size_t>(y) * bpl;
        if (kind == Kind::Random8) {
            for (int x = 0; x < kSize; ++x) {
                // A linear congruential step, wrapping modulo 2^32. The top byte is taken because
                // the low bits of such a generator repeat after short periods. The seed runs on
                // from row to row, so the same starting seed gives the same image on each run.
                seed = seed * 1664525u + 1013904223u;
                d[x] = static_cast<uint8_t>(seed >> 24);
            }
            continue;
        }
        // The remainders of y here and x below tile the photograph from the top left corner; the
        // last tile is cut off where the size is no multiple of 4096.
        KrnGetBitmapRow(&src, srow.data(), y % src.Height, static_cast<uint32_t>(src.BytesPerLine));
        for (int x = 0; x < kSize; ++x) {
            const uint8_t *s = srow.data() + static_cast<size_t>(x % src.Width) * bpp;
            if (kind == Kind::Gray16) {
                // Real content widened to 16 bits, with low bits from a noise source.
                seed = seed * 1664525u + 1013904223u;
                // The photograph's value becomes the high byte and the noise the low one: 100 with
                // noise 37 gives 100 * 256 + 37 = 25637, stored low byte first as 37, 100.
                unsigned v = s[0] * 256u + (seed >> 24);
                d[2 * x] = static_cast<uint8_t>(v);
                d[2 * x + 1] = static_cast<uint8_t>(v >> 8);
            } else {
                std::memcpy(d + static_cast<size_t>(x) * bpp, s, static_cast<size_t>(bpp));
            }
        }
    }
    if (src.Flags & ZZV_FLAG_ALLOCATED) KrnFreeBitmap(&src);
    // The inner matrix only borrows pristine's rows; clone gives mat memory of its own, so
    // OpenCV's source is separate from the bitmap and from pristine.
    img->mat = cv::Mat(kSize, kSize, MatType(kind), img->pristine.data(), static_cast<size_t>(bpl)).clone();
    Restore(*img);
    return true;
}

// Images are made on first use and kept by kind. A std::map leaves its elements in place when
// others are added, so the pointers from First, the references from Second and the peer's keys,
// which are image addresses, stay valid.
std::map<Kind, Image> gImages, gSeconds;

// Finds or makes the first operand of a kind. A failed image is erased again, so that a later call
// cannot find a half-made entry.
bool First(Kind kind, Image **out) {
    auto it = gImages.find(kind);
    if (it == gImages.end()) {
        Image &img = gImages[kind];
        const char *photo = kind == Kind::Color24  ? "astronaut.png"
                            : kind == Kind::Text8  ? "text.png"
                            : kind == Kind::Coins8 ? "coins.png"
                                                   : "camera.png";
        // Text8 and Coins8 differ from Gray8 only in the photograph: they are built in the Gray8
        // format but cached under their own kind.
        const Kind format = kind == Kind::Text8 || kind == Kind::Coins8 ? Kind::Gray8 : kind;
        if (!MakeImage(format, photo, 12345, &img)) {
            gImages.erase(kind);
            return false;
        }
        it = gImages.find(kind);
    }
    *out = &it->second;
    return true;
}

const char *KindName(Kind k) {
    switch (k) {
    case Kind::Gray8: return "gray8";
    case Kind::GrayPal8: return "graypal8";
    case Kind::Color24: return "bgr24";
    case Kind::Gray16: return "gray16";
    case Kind::Random8: return "random8";
    case Kind::Text8: return "text8";
    case Kind::Coins8: return "coins8";
    }
    return "?";
}

}  // namespace

// Takes the type from the bitmap's depth, not from a Kind, and the step from BytesPerLine, so that
// row padding is skipped. The matrix is usable only as long as the bitmap's pixels are, and it
// shows whatever the bitmap holds at the time of reading.
cv::Mat View(const BitmapHandle &bitmap) {
    const int type = bitmap.BitsPerPixel == 24 ? CV_8UC3 : bitmap.BitsPerPixel == 16 ? CV_16UC1 : CV_8UC1;
    return cv::Mat(bitmap.Height, bitmap.Width, type, bitmap.KrnData, static_cast<size_t>(bitmap.BytesPerLine));
}

// Uses another seed than First, so that two Random8 operands differ as well. A failure ends the
// program here, because callers get a reference and have no error to test.
Image &Second(Kind kind) {
    auto it = gSeconds.find(kind);
    if (it == gSeconds.end()) {
        Image &img = gSeconds[kind];
        const char *photo = kind == Kind::Color24 ? "chelsea.png" : "coins.png";
        if (!MakeImage(kind, photo, 777, &img)) {
            std::fprintf(stderr, "zzv_bench: cannot make the second %s image\n", KindName(kind));
            std::exit(1);
        }
        it = gSeconds.find(kind);
    }
    return it->second;
}

double MaxDiff(const cv::Mat &a, const cv::Mat &b) {
    // NaN stands for "not comparable"; main prints it as "-" and leaves the CSV cell blank. The
    // test also keeps cv::norm from throwing on matrices that do not match.
    if (a.type() != b.type() || a.size() != b.size()) return NAN;
    return cv::norm(a, b, cv::NORM_INF);
}

}  // namespace bench

// Returns 0 when every row it ran succeeded, 1 when the setup or a first image fails, and 2 when
// some worker returned a code other than 1.
int main(int argc, char **argv) {
    using namespace bench;
    if (argc > 1) gImageDir = argv[1];
    const std::string csvPath = argc > 2 ? argv[2] : "bench/results/latest.csv";
    // At least one run, also for "0" or text that is no number, so that Median has a sample to
    // return.
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
    const std::string only = argc > 4 ? argv[4] : "";
    const std::string peer64Path = argc > 5 ? argv[5] : "";
    cv::setNumThreads(1);
    const bool peer64 = !peer64Path.empty();
    if (peer64 && !StartPeer64(peer64Path)) {
        std::fprintf(stderr, "zzv_bench: cannot start %s\n", peer64Path.c_str());
        return 1;
    }

    FILE *csv = std::fopen(csvPath.c_str(), "w");
    if (!csv) {
        std::fprintf(stderr, "zzv_bench: cannot write %s\n", csvPath.c_str());
        return 1;
    }
    std::fprintf(csv,
                 "row,image,ours_ms,ours_ns_per_px,opencv_ms,ours_over_opencv,copy_ms,ours_over_copy,threads,"
                 "max_diff,speedup,opencv64_ms,ours_over_opencv64,note\n");
    const char *simd = zzv::SimdLevelName(zzv::ChooseSimdLevel(std::getenv("ZZV_SIMD"), zzv::SimdLevel::Avx2));
    std::printf("%d runs (median after a warm-up), 4096 x 4096, OpenCV %s with one thread, SIMD level %s\n", runs,
                CV_VERSION, simd);
    std::printf("%-30s %-7s %8s %7s %8s %6s %6s %7s %6s %8s  %s\n", "row", "image", "ours ms", "ns/px", "opencv",
                "ratio", "amd64", "copy ms", "/copy", "max diff", "note");
    const double pixels = double(kSize) * kSize;
    // Medians of the rows done so far, by name. A row with a baseline name but no base worker
    // finds its baseline here only if that row came earlier and passed the filter.
    std::map<std::string, double> medians;
    int failures = 0;
    for (const Row &row : Rows()) {
        if (!only.empty() && row.name.find(only) == std::string::npos) continue;
        Image *imgp = nullptr;
        if (!First(row.kind, &imgp)) return 1;
        Image &img = *imgp;
        std::vector<double> ours, peer, copy, base, peer64ms;
        // rfind with position 0 tests for the prefix: only the "combine" rows have a second
        // operand.
        const Image *second = row.name.rfind("combine ", 0) == 0 ? &Second(row.kind) : nullptr;
        int32_t result = 1;
        // Allocated up front with the source's size and type, so that the peer's timing need not
        // include allocating an output of that shape.
        cv::Mat dst = img.mat.clone();
        /* Ours, the copy pass and the peer take turns, so that a change in
           the machine's load hits all three alike. Run 0 is the warm-up. */
        for (int i = 0; i <= runs; ++i) {
            // The worker overwrites the bitmap, so each run must start from the source pixels
            // again; this is done before the clock starts.
            Restore(img);
            auto t0 = Clock::now();
            const int32_t r = row.ours(&img.bitmap);
            auto t1 = Clock::now();
            // Keeps the first failing code; later runs do not replace it.
            if (r != 1 && result == 1) result = r;
            if (i) ours.push_back(Ms(t1 - t0));
            auto c0 = Clock::now();
            Restore(img);
            auto c1 = Clock::now();
            if (i) copy.push_back(Ms(c1 - c0));
            if (row.base) {
                Restore(img);
                auto b0 = Clock::now();
                row.base(&img.bitmap);
                auto b1 = Clock::now();
                if (i) base.push_back(Ms(b1 - b0));
            }
            if (row.peer) {
                auto p0 = Clock::now();
                row.peer(img.mat, dst);
                auto p1 = Clock::now();
                if (i) peer.push_back(Ms(p1 - p0));
            }
            if (peer64) {
                // A negative time means no answer for this row, so peer64ms can stay empty while
                // the other series fill.
                const double t = TimePeer64(row, img, second);
                if (i && t >= 0) peer64ms.push_back(t);
            }
        }
        /* One more untimed run of ours for the sanity check. */
        Restore(img);
        double diff = NAN;
        std::string extra;
        // dst still holds the output of the last timed peer call. The views read the bitmap
        // directly, so both checks must come before the Restore below.
        if (row.ours(&img.bitmap) == 1) {
            if (row.diff) diff = row.diff(View(img.bitmap), dst);
            if (row.extra) extra = row.extra(img.mat, View(img.bitmap));
        }
        Restore(img);

        const double o = Median(ours), c = Median(copy);
        // 0 marks a peer that was not timed; the p > 0 and p64 > 0 tests below depend on it.
        const double p = peer.empty() ? 0 : Median(peer);
        const double p64 = peer64ms.empty() ? 0 : Median(peer64ms);
        char ratio64[32] = "", p64ms[32] = "";
        if (p64 > 0) {
            std::snprintf(ratio64, sizeof ratio64, "%.2f", o / p64);
            std::snprintf(p64ms, sizeof p64ms, "%.3f", p64);
        }
        medians[row.name] = o;
        char ratio[32] = "-", pms[32] = "-", dtext[32] = "-", speed[32] = "";
        if (p > 0) {
            std::snprintf(ratio, sizeof ratio, "%.2f", o / p);
            std::snprintf(pms, sizeof pms, "%.2f", p);
        }
        if (!std::isnan(diff)) std::snprintf(dtext, sizeof dtext, "%g", diff);
        std::string note = extra.empty() ? row.note : extra + "; " + row.note;
        if (!row.baseline.empty() && (!base.empty() || medians.count(row.baseline)) && o > 0) {
            /* With the baseline timed in the same loop: the median of the
               per-run ratios, each of two calls made moments apart, so that
               a slow spell of the machine falls on both sides of a ratio. */
            double s = medians[row.baseline] / o;
            if (!base.empty() && base.size() == ours.size()) {
                std::vector<double> ratios;
                // Samples pair up by run index: base 80 and 84 ms against ours 20 and 21 ms give
                // 4.0 twice.
                for (size_t k = 0; k < base.size(); ++k)
                    if (ours[k] > 0) ratios.push_back(base[k] / ours[k]);
                if (!ratios.empty()) s = Median(ratios);
            }
            std::snprintf(speed, sizeof speed, "%.2f", s);
            char text[96];
            // A row with threads = 0 is divided by 1. A speed-up of 6.00 on 8 cores reads as 0.75
            // x cores.
            std::snprintf(text, sizeof text, "speed-up %.2f on %d cores (%.2f x cores); ", s, row.threads,
                          s / std::max(1, row.threads));
            note = text + note;
        }
        // A failing row is still printed with its times and the remaining rows still run; only the
        // note and the exit code tell.
        if (result != 1) {
            ++failures;
            note = "WORKER FAILED (" + std::to_string(result) + "); " + note;
        }
        // Milliseconds times 1e6 over 16777216 pixels: 10 ms is about 0.596 ns per pixel.
        std::printf("%-30s %-7s %8.2f %7.3f %8s %6s %6s %7.2f %6.1f %8s  %s\n", row.name.c_str(), KindName(row.kind), o,
                    o * 1e6 / pixels, pms, ratio, p64 > 0 ? ratio64 : "-", c, o / c, dtext, note.c_str());
        // The fields are not quoted, so a comma in the note would start another column.
        std::string csvNote = note;
        std::replace(csvNote.begin(), csvNote.end(), ',', ';');
        // Without a peer, opencv_ms is written as 0.000 and its ratio is left blank.
        std::fprintf(csv, "%s,%s,%.3f,%.4f,%.3f,%s,%.3f,%.2f,%d,%s,%s,%s,%s,%s\n", row.name.c_str(), KindName(row.kind),
                     o, o * 1e6 / pixels, p, p > 0 ? ratio : "", c, o / c, row.threads, std::isnan(diff) ? "" : dtext,
                     speed, p64ms, ratio64, csvNote.c_str());
        // Flushed after each row, so that a run cut short keeps the rows it finished.
        std::fflush(stdout);
        std::fflush(csv);
    }
    std::fclose(csv);
    if (peer64) StopPeer64();
    // Image has no destructor that frees its bitmap, so the cached ones are released here.
    for (auto &kv : gImages) KrnFreeBitmap(&kv.second.bitmap);
    for (auto &kv : gSeconds) KrnFreeBitmap(&kv.second.bitmap);
    return failures ? 2 : 0;
}

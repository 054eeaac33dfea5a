/* Times every row of Rows() against OpenCV (one thread) and a plain copy
   pass on 4096 x 4096 images tiled from the sample photographs; prints one
   table and writes it as CSV. Usage: zzv_bench [images dir] [csv path] [runs] */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "bench.h"
#include "png_io.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSize = 4096;

struct Image {
    BitmapHandle bitmap{};
    std::vector<uint8_t> pristine;
    cv::Mat mat;  // the pristine pixels as OpenCV sees them
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Restore(Image &img) { std::memcpy(img.bitmap.KrnData, img.pristine.data(), img.pristine.size()); }

bool MakeImage(bench::Kind kind, const std::string &dir, Image *img) {
    zzvtool::LoadOptions opt;
    BitmapHandle src{};
    std::string error;
    const bool color = kind == bench::Kind::Color24;
    if (kind != bench::Kind::Random8 &&
        !zzvtool::LoadPng(dir + (color ? "/astronaut.png" : "/camera.png"), &src, opt, &error)) {
        std::fprintf(stderr, "zzv_bench: %s\n", error.c_str());
        return false;
    }
    int bits = color ? 24 : kind == bench::Kind::Gray16 ? 16 : 8;
    if (KrnCreateBitmap(&img->bitmap, 216, 1, kSize, kSize, bits, color ? 1 : 2, nullptr, 1, 0, nullptr) != 1) return false;
    const int bpl = img->bitmap.BytesPerLine;
    img->pristine.assign(static_cast<size_t>(bpl) * kSize, 0);
    uint32_t seed = 12345;
    std::vector<uint8_t> srow(src.BytesPerLine > 0 ? static_cast<size_t>(src.BytesPerLine) : 1);
    for (int y = 0; y < kSize; ++y) {
        uint8_t *d = img->pristine.data() + static_cast<size_t>(y) * bpl;
        if (kind == bench::Kind::Random8) {
            for (int x = 0; x < kSize; ++x) {
                seed = seed * 1664525u + 1013904223u;
                d[x] = static_cast<uint8_t>(seed >> 24);
            }
            continue;
        }
        KrnGetBitmapRow(&src, srow.data(), y % src.Height, static_cast<uint32_t>(src.BytesPerLine));
        const int bpp = color ? 3 : 1;
        for (int x = 0; x < kSize; ++x) {
            const uint8_t *s = srow.data() + static_cast<size_t>(x % src.Width) * bpp;
            if (kind == bench::Kind::Gray16) {
                // Real content widened to 16 bits, with low bits from a noise source.
                seed = seed * 1664525u + 1013904223u;
                unsigned v = s[0] * 256u + (seed >> 24);
                d[2 * x] = static_cast<uint8_t>(v);
                d[2 * x + 1] = static_cast<uint8_t>(v >> 8);
            } else {
                std::memcpy(d + static_cast<size_t>(x) * bpp, s, static_cast<size_t>(bpp));
            }
        }
    }
    if (src.Flags & ZZV_FLAG_ALLOCATED) KrnFreeBitmap(&src);
    int type = color ? CV_8UC3 : kind == bench::Kind::Gray16 ? CV_16UC1 : CV_8UC1;
    img->mat = cv::Mat(kSize, kSize, type, img->pristine.data(), static_cast<size_t>(bpl)).clone();
    Restore(*img);
    return true;
}

const char *KindName(bench::Kind k) {
    switch (k) {
    case bench::Kind::Gray8: return "gray8";
    case bench::Kind::Color24: return "bgr24";
    case bench::Kind::Gray16: return "gray16";
    case bench::Kind::Random8: return "random8";
    }
    return "?";
}

}  // namespace

int main(int argc, char **argv) {
    const std::string dir = argc > 1 ? argv[1] : "images";
    const std::string csvPath = argc > 2 ? argv[2] : "bench/results/latest.csv";
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
    const std::string only = argc > 4 ? argv[4] : "";
    cv::setNumThreads(1);

    std::map<bench::Kind, Image> images;
    FILE *csv = std::fopen(csvPath.c_str(), "w");
    if (!csv) {
        std::fprintf(stderr, "zzv_bench: cannot write %s\n", csvPath.c_str());
        return 1;
    }
    std::fprintf(csv, "row,image,ours_ms,ours_ns_per_px,opencv_ms,ours_over_opencv,copy_ms,ours_over_copy,threads\n");
    std::printf("%-34s %-8s %9s %8s %9s %8s %8s %8s\n", "row", "image", "ours ms", "ns/px", "opencv", "ratio",
                "copy ms", "/copy");
    const double pixels = double(kSize) * kSize;
    for (const bench::Row &row : bench::Rows()) {
        if (!only.empty() && row.name.find(only) == std::string::npos) continue;
        if (!images.count(row.kind) && !MakeImage(row.kind, dir, &images[row.kind])) return 1;
        Image &img = images[row.kind];
        std::vector<double> ours, peer, copy;
        int32_t result = 1;
        for (int i = 0; i <= runs; ++i) {  // run 0 is the warm-up
            Restore(img);
            auto t0 = Clock::now();
            result = row.ours(&img.bitmap);
            auto t1 = Clock::now();
            if (i) ours.push_back(Ms(t1 - t0));
            auto c0 = Clock::now();
            Restore(img);
            auto c1 = Clock::now();
            if (i) copy.push_back(Ms(c1 - c0));
        }
        if (row.peer) {
            cv::Mat dst = img.mat.clone();
            for (int i = 0; i <= runs; ++i) {
                auto t0 = Clock::now();
                row.peer(img.mat, dst);
                auto t1 = Clock::now();
                if (i) peer.push_back(Ms(t1 - t0));
            }
        }
        Restore(img);
        const double o = Median(ours), c = Median(copy);
        const double p = peer.empty() ? 0 : Median(peer);
        char ratio[32] = "-", pms[32] = "-";
        if (p > 0) {
            std::snprintf(ratio, sizeof ratio, "%.2f", o / p);
            std::snprintf(pms, sizeof pms, "%.2f", p);
        }
        std::printf("%-34s %-8s %9.2f %8.3f %9s %8s %8.2f %8.1f%s\n", row.name.c_str(), KindName(row.kind), o,
                    o * 1e6 / pixels, pms, ratio, c, o / c, result == 1 ? "" : "  (worker failed)");
        std::fprintf(csv, "%s,%s,%.3f,%.4f,%.3f,%s,%.3f,%.2f,%d\n", row.name.c_str(), KindName(row.kind), o,
                     o * 1e6 / pixels, p, p > 0 ? ratio : "", c, o / c, row.threads);
        std::fflush(stdout);
    }
    std::fclose(csv);
    for (auto &kv : images) KrnFreeBitmap(&kv.second.bitmap);
    return 0;
}

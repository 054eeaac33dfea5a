/* Benchmark rows: a worker of ours and its closest OpenCV equivalent, timed
   on the same pixels. */
#ifndef ZZV_BENCH_H
#define ZZV_BENCH_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "rudari.h"

namespace bench {

constexpr int kSize = 4096;

/* Gray8 is a gray-order 8-bit bitmap, GrayPal8 the same pixels as palette
   indexes into an identity gray palette; Text8 and Coins8 are gray8 tiled
   from the text and coins photographs (Gray8 is the camera). */
enum class Kind { Gray8, GrayPal8, Color24, Gray16, Random8, Text8, Coins8 };

/* One benchmark image: the bitmap the workers change, its pristine pixels
   and the same pixels as OpenCV sees them. */
struct Image {
    BitmapHandle bitmap{};
    std::vector<uint8_t> pristine;
    cv::Mat mat;
};

/* The bitmap's stored pixels as a matrix (no copy). */
cv::Mat View(const BitmapHandle &bitmap);

/* A second image of the same kind and size but other content (for the
   two-operand rows), made on first use and kept for the run. */
Image &Second(Kind kind);

/* Largest absolute difference between two matrices of the same type. */
double MaxDiff(const cv::Mat &a, const cv::Mat &b);

struct Row {
    Row(std::string n, Kind k, std::function<int32_t(BitmapHandle *)> o,
        std::function<void(const cv::Mat &, cv::Mat &)> p = nullptr, int t = 0)
        : name(std::move(n)), kind(k), ours(std::move(o)), peer(std::move(p)), threads(t) {}

    std::string name;
    Kind kind;
    /* Ours: runs on a fresh copy of the image (in place); returns the result code. */
    std::function<int32_t(BitmapHandle *)> ours;
    /* Peer: src is the same pixels; dst is preallocated like src. Empty when
       the row has no OpenCV equivalent. */
    std::function<void(const cv::Mat &src, cv::Mat &dst)> peer;
    /* Cores used, for the banded rows (0 = one thread). */
    int threads = 0;
    /* Sanity check, run once after the timing: the largest difference between
       our result (ours = the bitmap's pixels after `ours`) and the peer's
       (peer = dst after `peer`). Empty when the two do not compute the same
       thing. Rows whose results live elsewhere (histograms, YUV rows)
       compare their own captured outputs. */
    std::function<double(const cv::Mat &ours, const cv::Mat &peer)> diff;
    /* A further check, given the source pixels and our result; its text is
       added to the note. */
    std::function<std::string(const cv::Mat &src, const cv::Mat &ours)> extra;
    /* Why the results may differ, or what the row measures. */
    std::string note;
    /* For the banded rows: the name of the one-band row the speed-up is
       measured against, and that row's worker, timed in turn with ours in
       the same loop so that the machine's changing speed hits both alike. */
    std::string baseline;
    std::function<int32_t(BitmapHandle *)> base;
};

std::vector<Row> Rows();

/* The machine-line rows (ceiling.cpp): k threads started once doing the
   one-band row's work in chunks from a shared counter, and an L1 copy loop
   done the same way, for k = 4, 8 and all cores; tag names the image and
   radius as in the banded rows. */
/* The amd64 peer (peer64.cpp): StartPeer64 runs the 64-bit program at
   `path`; TimePeer64 has it time one run of row's OpenCV call on img's
   pixels (second: the other operand of a two-operand row) and returns the
   milliseconds, or -1 when it has none for the row. */
bool StartPeer64(const std::string &path);
double TimePeer64(const Row &row, const Image &img, const Image *second);
void StopPeer64();

void AddMachineLine(std::vector<Row> &rows, Kind kind, const char *tag, int radius, const std::string &oneBand,
                    const std::function<int32_t(BitmapHandle *)> &oneBandWorker);

/* The same machine line for the adaptive contrast's banded rows: k threads
   started once run the worker on 128 row slices taken from a counter. */
void AddContrastCeiling(std::vector<Row> &rows, Kind kind, const char *tag, int n, int type, const std::string &oneBand,
                        const std::function<int32_t(BitmapHandle *)> &oneBandWorker);

}  // namespace bench

#endif

/* Benchmark rows: a worker of ours and its closest OpenCV equivalent, timed
   on the same pixels. */
#ifndef ZZV_BENCH_H
#define ZZV_BENCH_H

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "rudari.h"

namespace bench {

enum class Kind { Gray8, Color24, Gray16, Random8 };

struct Row {
    std::string name;
    Kind kind;
    /* Ours: runs on a fresh copy of the image (in place); returns the result code. */
    std::function<int32_t(BitmapHandle *)> ours;
    /* Peer: src is the same pixels; dst is preallocated like src. Empty when
       the row has no OpenCV equivalent. */
    std::function<void(const cv::Mat &src, cv::Mat &dst)> peer;
    /* Extra rows: cores used, for the banded rows (0 = one thread). */
    int threads = 0;
};

std::vector<Row> Rows();

}  // namespace bench

#endif

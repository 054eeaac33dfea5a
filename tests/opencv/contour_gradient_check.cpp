/* The contour filter's gradient stage against cv::filter2D with the same
   5 x 5 masks (correlation, anchor at the centre): the mask sums agree
   exactly, divided by 25 and truncated, at every pixel two or more away
   from the edge. */
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#define ZZV_MODULE "contour_gradient_check"
#include "contour_internal.h"

namespace {

// Both tables run row by row from the top. A picture brighter on the right gives a positive kGx
// sum. The positive weights add up to 148, so an 8-bit picture yields at most 148 * 255 = 37740,
// which a float holds exactly.
const float kGx[25] = {-10, -10, 0,   10,  10, -17, -17, 0,   17,  17, -20, -20, 0,
                       20,  20,  -17, -17, 0,  17,  17,  -10, -10, 0,  10,  10};
// The negated transpose of kGx, so a picture brighter at the top gives a positive sum.
const float kGy[25] = {10, 17, 20,  17,  10,  10,  17,  20,  17,  10,  0,   0,  0,
                       0,  0,  -10, -17, -20, -17, -10, -10, -17, -20, -17, -10};

TEST(ContourGradients, EqualFilter2DWithTheFiveByFiveMasks) {
    std::mt19937 random(5);
    for (const cv::Size size : {cv::Size(5, 5), cv::Size(37, 23), cv::Size(64, 9)}) {
        cv::Mat gray(size, CV_8U);
        // Columns 0 to 13 hold stripes of 0, 255 and 254 (510 cut to a byte); from column 14 on
        // the pixels are random. The 5 x 5 picture is therefore all stripes.
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                gray.at<uint8_t>(y, x) = static_cast<uint8_t>(x * 9 > 120 ? random() % 256 : (y % 3) * 255);
        const cv::Mat mx(5, 5, CV_32F, const_cast<float *>(kGx)), my(5, 5, CV_32F, const_cast<float *>(kGy));
        cv::Mat fx, fy;
        // The border mode only changes pixels within two of the edge, which the loops below skip.
        cv::filter2D(gray, fx, CV_32F, mx, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
        cv::filter2D(gray, fy, CV_32F, my, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
        std::vector<int16_t> gx(static_cast<size_t>(size.width)), gy(gx.size());
        std::vector<int32_t> scratch(2 * gx.size());
        for (int y = 2; y < size.height - 2; ++y) {
            int32_t top = 0;
            const int32_t got =
                zzv::ContourGradientRow(gray.ptr<uint8_t>(0), size.width, y, gx.data(), gy.data(), scratch.data());
            for (int x = 2; x < size.width - 2; ++x) {
                // Both the cast and the division cut towards zero, so a sum of -37 becomes -1, not
                // -2.
                const int32_t wantX = static_cast<int32_t>(fx.at<float>(y, x)) / 25;
                const int32_t wantY = static_cast<int32_t>(fy.at<float>(y, x)) / 25;
                ASSERT_EQ(gx[static_cast<size_t>(x)], wantX) << size << " at " << x << ", " << y;
                ASSERT_EQ(gy[static_cast<size_t>(x)], wantY) << size << " at " << x << ", " << y;
                top = std::max({top, std::abs(wantX), std::abs(wantY)});
            }
            // The row function returns the largest magnitude of either gradient in the row.
            EXPECT_EQ(got, top) << size << " row " << y;
        }
    }
}

}  // namespace

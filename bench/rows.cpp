/* The benchmark rows. */
#include <opencv2/imgproc.hpp>

#include "bench.h"
#include "zuzivozod/filters.h"

namespace bench {

std::vector<Row> Rows() {
    std::vector<Row> rows;
    const Kind depths[] = {Kind::Gray8, Kind::Color24, Kind::Gray16};
    const char *names[] = {"gray8", "bgr24", "gray16"};
    for (int d = 0; d < 3; ++d) {
        for (int n : {3, 15, 51}) {
            rows.push_back({std::string("average N=") + std::to_string(n) + " " + names[d], depths[d],
                            [n](BitmapHandle *b) { return V_IntAverageFilterBitmap(b, static_cast<uint32_t>(n)); },
                            [n](const cv::Mat &s, cv::Mat &o) {
                                cv::blur(s, o, cv::Size(n, n), cv::Point(-1, -1), cv::BORDER_REPLICATE);
                            }});
        }
    }
    for (int d = 0; d < 3; ++d) {
        for (int n : {3, 15, 51}) {
            cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(n, n));
            rows.push_back({std::string("maximum N=") + std::to_string(n) + " " + names[d], depths[d],
                            [n](BitmapHandle *b) { return V_IntMaxFilterBitmap(b, static_cast<uint32_t>(n)); },
                            [k](const cv::Mat &s, cv::Mat &o) {
                                cv::dilate(s, o, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
                            }});
            rows.push_back({std::string("minimum N=") + std::to_string(n) + " " + names[d], depths[d],
                            [n](BitmapHandle *b) { return V_IntMinFilterBitmap(b, static_cast<uint32_t>(n)); },
                            [k](const cv::Mat &s, cv::Mat &o) {
                                cv::erode(s, o, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
                            }});
        }
    }
    return rows;
}

}  // namespace bench

/* The amd64 peer: the OpenCV side of the benchmark's rows, built for amd64
   against Debian's amd64 OpenCV and driven by the 32-bit zzv_bench over a
   pipe, so that both builds of OpenCV time the same rows on the same pixels
   in one run, interleaved.

   Requests on stdin, one a line; one answer line each on stdout:
     image KEY PATH ROWS COLS TYPE STEP   loads raw pixels written by the bench -> "ok"
     time KEY SECOND NAME                 runs row NAME's OpenCV call once on image KEY
                                          (SECOND: the second operand's key or "-")
                                          -> milliseconds, or "-" for a row it does not know
   Built by scripts/bench.sh --amd64-peer; not part of the CMake tree. */
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

std::map<std::string, cv::Mat> g_images;
std::map<std::string, cv::Mat> g_outputs; /* preallocated like the bench's dst */
cv::Mat g_yuv;                            /* the YUV_RGB row's input, made once */

double GaussSigma(int radius) { return ((radius / 10.0 + 1) * 2 + 0.5) / 3; }
int GaussMaskSize(int radius) { return 2 * static_cast<int>(3 * GaussSigma(radius)) + 1; }

void Gauss(const cv::Mat &s, cv::Mat &o, int radius) {
    const int k = GaussMaskSize(radius);
    const double sigma = GaussSigma(radius);
    cv::GaussianBlur(s, o, cv::Size(k, k), sigma, sigma, cv::BORDER_REPLICATE);
}

/* Runs the OpenCV call of the row named `name`; false for a row without one. */
bool Run(const std::string &name, const cv::Mat &s, const cv::Mat *second, cv::Mat &o) {
    std::smatch m;
    if (std::regex_match(name, m, std::regex(R"(average N=(\d+) .*)"))) {
        const int n = std::stoi(m[1]);
        cv::blur(s, o, cv::Size(n, n), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        return true;
    }
    if (std::regex_match(name, m, std::regex(R"((maximum|minimum) N=(\d+) .*)"))) {
        const int n = std::stoi(m[2]);
        const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(n, n));
        if (m[1] == "maximum")
            cv::dilate(s, o, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        else
            cv::erode(s, o, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        return true;
    }
    if (std::regex_match(name, m, std::regex(R"(gaussian r=(\d+) .*)"))) {
        Gauss(s, o, std::stoi(m[1]));
        return true;
    }
    if (std::regex_match(name, m, std::regex(R"(unsharp one band r=(\d+) .*)"))) {
        cv::Mat blurred;
        Gauss(s, blurred, std::stoi(m[1]));
        cv::addWeighted(s, 2.0, blurred, -1.0, 0, o);
        return true;
    }
    if (std::regex_match(name, m, std::regex(R"(histogram (\S+)( \S+)?)"))) {
        const bool wide = s.depth() == CV_16U;
        const int size = wide ? 65536 : 256, channel = m[1] == "red" ? 2 : 0;
        const float range[] = {0, static_cast<float>(size)};
        const float *ranges[] = {range};
        cv::Mat hist;
        cv::calcHist(&s, 1, &channel, cv::noArray(), hist, 1, &size, ranges);
        return true;
    }
    if (std::regex_match(name, std::regex(R"(remap .*)"))) {
        static cv::Mat lut;
        if (lut.empty()) {
            lut.create(1, 256, CV_8U);
            for (int i = 0; i < 256; ++i) lut.at<uint8_t>(i) = static_cast<uint8_t>(i * i / 255);
        }
        cv::LUT(s, lut, o);
        return true;
    }
    if (std::regex_match(name, std::regex(R"(invert .*)"))) {
        cv::bitwise_not(s, o);
        return true;
    }
    if (second && std::regex_match(name, m, std::regex(R"(combine (sum|difference) .*)"))) {
        if (m[1] == "sum")
            cv::add(s, *second, o);
        else
            cv::absdiff(s, *second, o);
        return true;
    }
    if (name == "RGB_YUV rows") {
        cv::cvtColor(s, o, cv::COLOR_BGR2YUV);
        return true;
    }
    if (name == "YUV_RGB rows") {
        if (g_yuv.empty()) cv::cvtColor(s, g_yuv, cv::COLOR_BGR2YUV);
        cv::cvtColor(g_yuv, o, cv::COLOR_YUV2BGR);
        return true;
    }
    if (std::regex_match(name, std::regex(R"(kernel transpose .*)"))) {
        cv::transpose(s, o);
        return true;
    }
    return false;
}

}  // namespace

int main() {
    cv::setNumThreads(1);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "image") {
            std::string key, path;
            int rows = 0, cols = 0, type = 0;
            size_t step = 0;
            in >> key >> path >> rows >> cols >> type >> step;
            cv::Mat m(rows, cols, type);
            std::ifstream f(path, std::ios::binary);
            for (int y = 0; y < rows && f; ++y) {
                f.read(reinterpret_cast<char *>(m.ptr(y)), static_cast<std::streamsize>(m.cols * m.elemSize()));
                f.ignore(static_cast<std::streamsize>(step - m.cols * m.elemSize()));
            }
            g_images[key] = m;
            g_outputs[key] = m.clone();
            std::cout << (f ? "ok" : "failed") << std::endl;
        } else if (verb == "time") {
            std::string key, second, name;
            in >> key >> second;
            std::getline(in >> std::ws, name);
            auto it = g_images.find(key);
            auto sit = g_images.find(second);
            if (it == g_images.end()) {
                std::cout << "-" << std::endl;
                continue;
            }
            const auto t0 = std::chrono::steady_clock::now();
            const bool known = Run(name, it->second, sit == g_images.end() ? nullptr : &sit->second, g_outputs[key]);
            const auto t1 = std::chrono::steady_clock::now();
            if (known)
                std::cout << std::chrono::duration<double, std::milli>(t1 - t0).count() << std::endl;
            else
                std::cout << "-" << std::endl;
        } else if (verb == "quit") {
            break;
        }
    }
    return 0;
}

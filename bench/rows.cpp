/* The benchmark rows: every landed worker beside its closest OpenCV
   equivalent (same window, edge replication), with a sanity check where the
   two compute the same thing. */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <opencv2/imgproc.hpp>
#include <sched.h>

#include "bench.h"
#include "zuzivozod/color.h"
#include "zuzivozod/combine.h"
#include "zuzivozod/filters.h"
#include "zuzivozod/gaussian.h"
#include "zuzivozod/intensity.h"
#include "zuzivozod/window_effects.h"

namespace bench {

namespace {

const Kind kDepths[] = {Kind::Gray8, Kind::Color24, Kind::Gray16, Kind::GrayPal8};
const char *const kDepthNames[] = {"gray8", "bgr24", "gray16", "graypal8"};

std::string Name(const std::string &op, const char *depth) { return op + " " + depth; }

/* The Gaussian's sigma for a radius, as the worker computes it; the mask has
   2 * trunc(3 * sigma) + 1 entries (radius 1, 10, 20: 5, 9, 13). */
double GaussSigma(int radius) { return ((radius / 10.0 + 1) * 2 + 0.5) / 3; }
int GaussMaskSize(int radius) { return 2 * static_cast<int>(3 * GaussSigma(radius)) + 1; }

void Blur(const cv::Mat &s, cv::Mat &o, int n) {
    cv::blur(s, o, cv::Size(n, n), cv::Point(-1, -1), cv::BORDER_REPLICATE);
}

void Gauss(const cv::Mat &s, cv::Mat &o, int radius) {
    const int k = GaussMaskSize(radius);
    const double sigma = GaussSigma(radius);
    cv::GaussianBlur(s, o, cv::Size(k, k), sigma, sigma, cv::BORDER_REPLICATE);
}

/* Our result against OpenCV's separable filter with the worker's own
   integer mask (float sums, no truncation between the passes): what is left
   is the two truncations, at most a level or two. */
std::string SameMask(const cv::Mat &src, const cv::Mat &ours, int radius) {
    const double sigma = GaussSigma(radius);
    const int size = GaussMaskSize(radius);
    std::vector<uint16_t> mask(static_cast<size_t>(size));
    const int32_t sum = CreateMask(mask.data(), sigma);
    if (sum <= 0) return "CreateMask failed";
    cv::Mat k(size, 1, CV_64F);
    for (int i = 0; i < size; ++i) k.at<double>(i) = double(mask[static_cast<size_t>(i)]) / sum;
    cv::Mat ref, ours32;
    cv::sepFilter2D(src, ref, CV_32F, k, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    ours.convertTo(ours32, CV_32F);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f vs the same mask in OpenCV", cv::norm(ours32, ref, cv::NORM_INF));
    return text;
}

/* Our mean against the truncated mean of OpenCV's exact window sums (odd N:
   both windows are centred): 0 when the worker computes what it should. */
std::string TruncatedMean(const cv::Mat &src, const cv::Mat &ours, int n) {
    cv::Mat sums, ours64;
    cv::boxFilter(src, sums, CV_64F, cv::Size(n, n), cv::Point(-1, -1), false, cv::BORDER_REPLICATE);
    /* A quotient that is not whole lies at least 1 / N^2 from the next
       integer, far more than the division's rounding, so floor is exact. */
    cv::Mat flat = sums.reshape(1);
    const double divisor = double(n) * n;
    for (int y = 0; y < flat.rows; ++y) {
        double *v = flat.ptr<double>(y);
        for (int x = 0; x < flat.cols; ++x) v[x] = std::floor(v[x] / divisor);
    }
    ours.convertTo(ours64, CV_64F);
    char text[64];
    std::snprintf(text, sizeof text, "%g vs the truncated mean", cv::norm(ours64.reshape(1), flat, cv::NORM_INF));
    return text;
}

void AddRank(std::vector<Row> &rows, Kind kind, const char *depth, int n) {
    const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(n, n));
    const std::string suffix = std::string("N=") + std::to_string(n) + " " + depth;
    Row max{"maximum " + suffix, kind,
            [n](BitmapHandle *b) { return V_IntMaxFilterBitmap(b, static_cast<uint32_t>(n)); },
            [k](const cv::Mat &s, cv::Mat &o) { cv::dilate(s, o, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE); }};
    max.diff = MaxDiff;
    rows.push_back(max);
    Row min{"minimum " + suffix, kind,
            [n](BitmapHandle *b) { return V_IntMinFilterBitmap(b, static_cast<uint32_t>(n)); },
            [k](const cv::Mat &s, cv::Mat &o) { cv::erode(s, o, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE); }};
    min.diff = MaxDiff;
    rows.push_back(min);
}

/* Histogram rows keep both results here: ours as counters, the peer's as
   OpenCV's float bins. */
struct HistState {
    std::vector<uint64_t> ours;
    cv::Mat peer;
};

void AddHistogram(std::vector<Row> &rows, const std::string &name, Kind kind, uint32_t bins, uint32_t flags,
                  int channel, const std::string &note) {
    auto st = std::make_shared<HistState>();
    st->ours.assign(bins, 0);
    Row r{name, kind,
          [st, bins, flags](BitmapHandle *b) {
              return V_IntGetBitmapHistogram(b, st->ours.data(), bins, flags, 0, 100);
          },
          [st, bins, channel](const cv::Mat &s, cv::Mat &) {
              const int size = static_cast<int>(bins);
              const float range[] = {0, static_cast<float>(bins)};
              const float *ranges[] = {range};
              cv::calcHist(&s, 1, &channel, cv::noArray(), st->peer, 1, &size, ranges);
          }};
    r.diff = [st, bins](const cv::Mat &, const cv::Mat &) {
        double worst = 0;
        for (uint32_t i = 0; i < bins; ++i)
            worst = std::max(worst, std::fabs(double(st->ours[i]) - st->peer.at<float>(static_cast<int>(i))));
        return worst;
    };
    r.note = note;
    rows.push_back(r);
}

/* The YUV rows share one whole-image buffer of V, U, Y triples, so that ours
   writes as many rows as cvtColor does. */
struct YuvState {
    std::vector<int16_t> yuv;
    bool filled = false;
    cv::Mat peerYuv;
};

void ForEachRow(BitmapHandle *b, YuvState &st, bool toYuv) {
    const int32_t count = kSize * 3;
    for (int y = 0; y < kSize; ++y) {
        uint8_t *row = b->KrnData + static_cast<size_t>(y) * static_cast<size_t>(b->BytesPerLine);
        int16_t *yuv = st.yuv.data() + static_cast<size_t>(y) * kSize * 3;
        if (toYuv)
            RGB_YUV(row, yuv, count);
        else
            YUV_RGB(row, yuv, count);
    }
}

/* k bitmaps holding the k row slices of an image, made on first use. */
struct Slices {
    std::vector<BitmapHandle> parts;
    Slices() = default;
    Slices(const Slices &) = delete;
    Slices &operator=(const Slices &) = delete;
    ~Slices() {
        for (BitmapHandle &p : parts) KrnFreeBitmap(&p);
    }
    bool make(const BitmapHandle &b, int k) {
        if (!parts.empty()) return true;
        parts.resize(static_cast<size_t>(k));
        for (int i = 0; i < k; ++i) {
            const int top = b.Height * i / k, rows = b.Height * (i + 1) / k - top;
            BitmapHandle &p = parts[static_cast<size_t>(i)];
            if (KrnCopyBitmapRect(&p, &b, 216, 0, top, b.Width, rows) != 1) {
                parts.resize(static_cast<size_t>(i));
                return false;
            }
        }
        return true;
    }
};

/* 163840 copies of 8 KiB, split over k threads, each copying between its own
   two buffers. */
int32_t CopyLoop(int k) {
    constexpr int kCopies = 163840;
    constexpr size_t kBytes = 8192;
    auto work = [](int copies) {
        std::vector<uint8_t> from(kBytes, 1), to(kBytes, 2);
        for (int i = 0; i < copies; ++i) {
            std::memcpy(to.data(), from.data(), kBytes);
            asm volatile("" : : "r"(to.data()) : "memory");
        }
    };
    std::vector<std::thread> threads;
    for (int i = 1; i < k; ++i) threads.emplace_back(work, kCopies / k);
    work(kCopies / k);
    for (auto &t : threads) t.join();
    return 1;
}

/* The one-band unsharp result, kept by the one-band row's check for the
   banded row's check (bands must not change a result). */
struct BandState {
    cv::Mat oneBand;
};

void AddUnsharp(std::vector<Row> &rows, Kind kind, const char *depth, int radius) {
    const int cores = std::max(1, static_cast<int>(KrnGetCoreCount()));
    const std::string tag = std::string("r=") + std::to_string(radius) + " " + depth;
    auto st = std::make_shared<BandState>();
    /* Flags 0x11: Gaussian blur (bit 0), bands forbidden (bits 4-7). */
    Row one{"unsharp one band " + tag, kind,
            [radius](BitmapHandle *b) { return V_IntUnsharpMaskBitmap(b, 100, radius, 0, 1, 0x11); },
            [radius](const cv::Mat &s, cv::Mat &o) {
                cv::Mat blurred;
                Gauss(s, blurred, radius);
                cv::addWeighted(s, 2.0, blurred, -1.0, 0, o);
            }};
    one.diff = [st](const cv::Mat &ours, const cv::Mat &peer) {
        st->oneBand = ours.clone();
        return MaxDiff(ours, peer);
    };
    one.note = "amount 100, threshold 0; the blur's weights differ as in the Gaussian rows";
    rows.push_back(one);
    Row bands{"unsharp bands " + tag, kind,
              [radius](BitmapHandle *b) { return V_IntUnsharpMaskBitmap(b, 100, radius, 0, 1, 0x01); }, nullptr,
              cores};
    bands.diff = [st](const cv::Mat &ours, const cv::Mat &) {
        return st->oneBand.empty() ? NAN : MaxDiff(ours, st->oneBand);
    };
    bands.note = "all cores; difference against the one-band result (must be 0)";
    bands.baseline = one.name;
    bands.base = one.ours;
    rows.push_back(bands);
    /* Fewer cores: the calling thread is confined to the first k processors
       it may use, so the pool splits the bitmap into k bands (the pool's
       threads, started by the all-cores row, are not confined). */
    for (int k : {4, 8}) {
        if (k >= cores) continue;
        Row some{"unsharp bands " + std::to_string(k) + " cores " + tag, kind,
                 [radius, k](BitmapHandle *b) {
                     cpu_set_t all, few;
                     CPU_ZERO(&all);
                     CPU_ZERO(&few);
                     if (sched_getaffinity(0, sizeof all, &all) != 0) return -1;
                     for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < k; ++c)
                         if (CPU_ISSET(c, &all)) {
                             CPU_SET(c, &few);
                             ++taken;
                         }
                     sched_setaffinity(0, sizeof few, &few);
                     const int32_t r = V_IntUnsharpMaskBitmap(b, 100, radius, 0, 1, 0x01);
                     sched_setaffinity(0, sizeof all, &all);
                     return r;
                 },
                 nullptr, k};
        some.diff = bands.diff;
        some.note = std::to_string(k) + " bands; difference against the one-band result (must be 0)";
        some.baseline = one.name;
        some.base = one.ours;
        rows.push_back(some);
    }
    if (kind != Kind::Color24) return;
    /* What this machine gives k threads doing this work side by side: k
       one-band runs at once on k separate slices of the image (no pool, no
       band copies, no paste). A banded row cannot scale better than its
       ceiling row. */
    for (int k : {4, 8, cores}) {
        if (k > cores || (k == 8 && cores <= 8) || (k == 4 && cores <= 4)) continue;
        auto slices = std::make_shared<Slices>();
        Row ceiling{"unsharp ceiling " + std::to_string(k) + " threads " + tag, kind,
                    [radius, k, slices](BitmapHandle *b) {
                        if (!slices->make(*b, k)) return -1;
                        std::vector<int32_t> results(static_cast<size_t>(k), 1);
                        std::vector<std::thread> threads;
                        for (int i = 1; i < k; ++i)
                            threads.emplace_back([&, i] {
                                results[static_cast<size_t>(i)] =
                                    V_IntUnsharpMaskBitmap(&slices->parts[static_cast<size_t>(i)], 100, radius, 0, 1, 0x11);
                            });
                        results[0] = V_IntUnsharpMaskBitmap(&slices->parts[0], 100, radius, 0, 1, 0x11);
                        for (auto &t : threads) t.join();
                        for (int32_t r : results)
                            if (r != 1) return r;
                        return 1;
                    },
                    nullptr, k};
        ceiling.note = "machine ceiling: " + std::to_string(k) +
                       " one-band runs at once on separate slices, no pool, copy or paste";
        ceiling.baseline = one.name;
        ceiling.base = one.ours;
        rows.push_back(ceiling);
    }
    /* The same question for the simplest work there is: copies of 8 KiB
       that never leave each thread's L1 cache, the same total split over k
       threads, against one thread doing it all. */
    const std::string single = "machine L1 copy loop 1 thread";
    for (int k : {4, 8, cores}) {
        if (k > cores || (k == 8 && cores <= 8) || (k == 4 && cores <= 4)) continue;
        Row copy{"machine L1 copy loop " + std::to_string(k) + " threads", kind,
                 [k](BitmapHandle *) { return CopyLoop(k); }, nullptr, k};
        copy.note = "163840 copies of 8 KiB split over the threads; none leaves L1";
        copy.baseline = single;
        copy.base = [](BitmapHandle *) { return CopyLoop(1); };
        rows.push_back(copy);
    }
}

/* ---- User filter, motion blur, adaptive contrast, edges, dry ---- */

/* Float sums to the sample type, truncated towards zero after dividing
   (the user filter's rule for sums that are exact in float). */
void TruncatedTo(const cv::Mat &sums, cv::Mat &o, float divisor, int depth) {
    cv::Mat flat = sums.reshape(1);
    o.create(sums.rows, sums.cols, CV_MAKETYPE(depth, sums.channels()));
    cv::Mat out = o.reshape(1);
    const float top = depth == CV_16U ? 65535.f : 255.f;
    for (int y = 0; y < flat.rows; ++y) {
        const float *v = flat.ptr<float>(y);
        for (int x = 0; x < flat.cols; ++x) {
            float q = std::trunc(v[x] / divisor);
            q = q < 0 ? 0 : (q > top ? top : q);
            if (depth == CV_16U) out.ptr<uint16_t>(y)[x] = static_cast<uint16_t>(q);
            else out.ptr<uint8_t>(y)[x] = static_cast<uint8_t>(q);
        }
    }
}

void AddUserFilter(std::vector<Row> &rows, Kind kind, const char *depth, int n) {
    /* A binomial-like kernel: 1 2 1 / 2 4 2 / 1 2 1 grown to n x n. */
    auto words = std::make_shared<std::vector<int32_t>>();
    std::vector<int32_t> line(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) line[static_cast<size_t>(i)] = 1 + std::min(i, n - 1 - i);
    int32_t sum = 0;
    cv::Mat k(n, n, CV_32F);
    std::vector<int32_t> c;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int32_t v = line[static_cast<size_t>(i)] * line[static_cast<size_t>(j)];
            c.push_back(v);
            sum += v;
            k.at<float>(i, j) = static_cast<float>(v);
        }
    *words = {36, n, n, n / 2, n / 2, sum, 0, 0};
    words->insert(words->end(), c.begin(), c.end());
    const std::string tag = std::to_string(n) + "x" + std::to_string(n) + " " + depth;
    Row r{"user filter sum " + tag, kind,
          [words](BitmapHandle *b) {
              return V_IntUserFilterBitmap(b, reinterpret_cast<const UserFilterKernel *>(words->data()));
          },
          [k, sum, n](const cv::Mat &s, cv::Mat &o) {
              cv::Mat sums;
              cv::filter2D(s, sums, CV_32F, k, cv::Point(n / 2, n / 2), 0, cv::BORDER_REPLICATE);
              TruncatedTo(sums, o, static_cast<float>(sum), s.depth());
          }};
    r.diff = MaxDiff;
    r.note = "filter2D (CV_32F) and the truncated quotient";
    rows.push_back(r);

    auto maxWords = std::make_shared<std::vector<int32_t>>(std::vector<int32_t>{36, n, n, n / 2, n / 2, 100, 0, 1});
    maxWords->insert(maxWords->end(), static_cast<size_t>(n * n), 100);
    const cv::Mat box = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(n, n));
    Row m{"user filter max " + tag, kind,
          [maxWords](BitmapHandle *b) {
              return V_IntUserFilterBitmap(b, reinterpret_cast<const UserFilterKernel *>(maxWords->data()));
          },
          [box](const cv::Mat &s, cv::Mat &o) { cv::dilate(s, o, box, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE); }};
    m.diff = MaxDiff;
    m.note = "coefficients 100, divisor 100: the maximum; vs dilate";
    rows.push_back(m);
}

void AddMotionBlur(std::vector<Row> &rows, Kind kind, const char *depth, int length, bool vertical) {
    const int before = (length - 1) / 2;
    const cv::Size size = vertical ? cv::Size(1, length) : cv::Size(length, 1);
    const cv::Point anchor = vertical ? cv::Point(0, before) : cv::Point(before, 0);
    Row r{std::string("motion blur ") + (vertical ? "9000" : "0") + " L=" + std::to_string(length) + " " + depth, kind,
          [length, vertical](BitmapHandle *b) {
              return V_IntMotionBlurBitmap(b, static_cast<uint32_t>(length), vertical ? 9000 : 0, 0);
          },
          [size, anchor](const cv::Mat &s, cv::Mat &o) { cv::blur(s, o, size, anchor, cv::BORDER_REPLICATE); }};
    r.diff = MaxDiff;
    r.note = "vs blur with the same anchor, which rounds the mean where ours truncates: 1 expected";
    rows.push_back(r);
}

void AddContrast(std::vector<Row> &rows, Kind kind, const char *depth, int n, int type) {
    const cv::Mat box = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(n, n));
    Row r{"adaptive contrast type " + std::to_string(type) + " N=" + std::to_string(n) + " " + depth, kind,
          [n, type](BitmapHandle *b) { return V_IntAdaptiveContrastBitmap(b, static_cast<uint32_t>(n), 200, type); },
          [box, n, type](const cv::Mat &s, cv::Mat &o) {
              cv::Mat lo;
              cv::dilate(s, o, box, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
              cv::erode(s, lo, box, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
              if (type == 1) {
                  cv::Mat mean;
                  cv::boxFilter(s, mean, -1, cv::Size(n, n), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
              }
          }};
    r.note = type == 1 ? "vs dilate + erode + boxFilter (the window's extremes and mean); bands on all cores"
                       : "vs dilate + erode (the window's extremes); bands on all cores";
    rows.push_back(r);
}

void AddEdges(std::vector<Row> &rows, Kind kind, const char *depth) {
    Row e{Name("edge effect", depth), kind, [](BitmapHandle *b) { return V_IntEdgeDetectEffectBitmap(b, 50, 0, 0); },
          [](const cv::Mat &s, cv::Mat &o) {
              cv::Mat gx, gy, m;
              cv::Sobel(s, gx, CV_32F, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
              cv::Sobel(s, gy, CV_32F, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
              cv::magnitude(gx, gy, m);
              m.convertTo(o, s.depth());
          }};
    e.diff = MaxDiff;
    e.note = "vs Sobel (CV_32F) x and y + magnitude: ours truncates the root where convertTo rounds (1 expected)";
    rows.push_back(e);
    Row d{Name("edge detector sobel-h", depth), kind, [](BitmapHandle *b) { return V_IntEdgeDetectorBitmap(b, 20, 257); },
          [](const cv::Mat &s, cv::Mat &o) {
              cv::Mat gx;
              cv::Sobel(s, gx, CV_32F, 1, 0, 3, 0.25, 0, cv::BORDER_REPLICATE);
              cv::threshold(cv::abs(gx), gx, 20.999, 255, cv::THRESH_BINARY);
              gx.convertTo(o, s.depth());
          }};
    d.diff = MaxDiff;
    d.note = "vs Sobel (CV_32F) and a threshold on |G| / 4";
    rows.push_back(d);
    cv::Mat lap = (cv::Mat_<float>(3, 3) << -1, -1, -1, -1, 8, -1, -1, -1, -1);
    Row l{Name("edge detector laplace-8", depth), kind, [](BitmapHandle *b) { return V_IntEdgeDetectorBitmap(b, 12, 770); },
          [lap](const cv::Mat &s, cv::Mat &o) {
              cv::Mat f;
              cv::filter2D(s, f, CV_32F, lap, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
              cv::threshold(f, f, 4 * 13 - 0.001, 255, cv::THRESH_BINARY);
              f.convertTo(o, s.depth());
          }};
    l.diff = MaxDiff;
    l.note = "vs filter2D (CV_32F) and a threshold on S / 4";
    rows.push_back(l);
}

void AddDry(std::vector<Row> &rows, Kind kind, const char *depth, int n) {
    const cv::Mat box = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(n, n));
    Row r{"dry N=" + std::to_string(n) + " " + depth, kind,
          [n](BitmapHandle *b) { return V_IntDryBitmap(b, static_cast<uint32_t>(n), 0, 100); },
          [box](const cv::Mat &s, cv::Mat &o) {
              cv::Mat hi, lo, up, down, nearer;
              cv::dilate(s, hi, box, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
              cv::erode(s, lo, box, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
              cv::absdiff(hi, s, up);
              cv::absdiff(lo, s, down);
              cv::compare(up, down, nearer, cv::CMP_LT);
              lo.copyTo(o);
              hi.copyTo(o, nearer);
          }};
    r.diff = MaxDiff;
    r.note = "vs dilate + erode + compare + masked copy (gray)";
    rows.push_back(r);
}
/* ---- end ---- */

}  // namespace

std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (int d = 0; d < 4; ++d) {
        for (int n : {3, 15, 51}) {
            Row r{Name("average N=" + std::to_string(n), kDepthNames[d]), kDepths[d],
                  [n](BitmapHandle *b) { return V_IntAverageFilterBitmap(b, static_cast<uint32_t>(n)); },
                  [n](const cv::Mat &s, cv::Mat &o) { Blur(s, o, n); }};
            r.diff = MaxDiff;
            r.extra = [n](const cv::Mat &src, const cv::Mat &ours) { return TruncatedMean(src, ours, n); };
            r.note = "max diff vs blur, which rounds the mean where ours truncates: 1 expected";
            rows.push_back(r);
        }
    }
    for (int d = 0; d < 4; ++d)
        for (int n : {3, 15, 51}) AddRank(rows, kDepths[d], kDepthNames[d], n);
    /* Random pixels: the window's extreme leaves it most often. */
    for (int n : {15, 51}) AddRank(rows, Kind::Random8, "random8", n);

    for (int d = 0; d < 4; ++d) {
        for (int radius : {1, 10, 20}) {
            Row r{Name("gaussian r=" + std::to_string(radius) + " (" + std::to_string(GaussMaskSize(radius)) + ")",
                       kDepthNames[d]),
                  kDepths[d], [radius](BitmapHandle *b) { return V_IntGaussianFilterBitmap(b, radius); },
                  [radius](const cv::Mat &s, cv::Mat &o) { Gauss(s, o, radius); }};
            r.diff = MaxDiff;
            r.extra = [radius](const cv::Mat &src, const cv::Mat &ours) { return SameMask(src, ours, radius); };
            r.note = "max diff vs GaussianBlur, whose weights differ (ours: integer, outermost 1)";
            rows.push_back(r);
        }
    }
    /* The kernel's transposition (flip and quarter turn), which a worker
       pays whenever it turns a bitmap. */
    for (int d = 0; d < 3; ++d) {
        Row r{Name("kernel transpose", kDepthNames[d]), kDepths[d],
              [](BitmapHandle *b) {
                  const int32_t r = KrnFlipBitmap(b);
                  return r == 1 ? KrnRotateBitmap(b, 9000, 1, 0) : r;
              },
              [](const cv::Mat &s, cv::Mat &o) { cv::transpose(s, o); }};
        r.diff = MaxDiff;
        r.note = "KrnFlipBitmap + KrnRotateBitmap vs transpose";
        rows.push_back(r);
    }
    for (int d = 0; d < 3; ++d) AddUnsharp(rows, kDepths[d], kDepthNames[d], 10);
    /* A radius whose mask reaches further than the bands' overlap. */
    AddUnsharp(rows, Kind::Gray8, "gray8", 1);

    AddHistogram(rows, "histogram gray8", Kind::Gray8, 256, 0, 0, "256 bins");
    AddHistogram(rows, "histogram random8", Kind::Random8, 256, 0, 0, "256 bins");
    AddHistogram(rows, "histogram red bgr24", Kind::Color24, 256, 1, 2, "256 bins of one channel");
    AddHistogram(rows, "histogram gray16", Kind::Gray16, 65536, ZZV_HIST_WHOLE_VALUE, 0, "65536 bins");

    {
        /* A contrast curve: every entry differs from its index. */
        auto table = std::make_shared<std::vector<uint32_t>>(256);
        cv::Mat lut(1, 256, CV_8U);
        for (int i = 0; i < 256; ++i) {
            (*table)[static_cast<size_t>(i)] = static_cast<uint32_t>(i * i / 255);
            lut.at<uint8_t>(i) = static_cast<uint8_t>(i * i / 255);
        }
        for (int d = 0; d < 2; ++d) {
            Row r{Name("remap", kDepthNames[d]), kDepths[d],
                  [table](BitmapHandle *b) { return V_IntRemapBitmapIntensity(b, table->data(), 256, 0, 0, 100); },
                  [lut](const cv::Mat &s, cv::Mat &o) { cv::LUT(s, lut, o); }};
            r.diff = MaxDiff;
            rows.push_back(r);
        }
    }
    for (int d = 0; d < 3; ++d) {
        Row r{Name("invert", kDepthNames[d]), kDepths[d], [](BitmapHandle *b) { return V_IntInvertBitmap(b); },
              [](const cv::Mat &s, cv::Mat &o) { cv::bitwise_not(s, o); }};
        r.diff = MaxDiff;
        rows.push_back(r);
    }
    for (int d = 0; d < 3; ++d) {
        const Kind kind = kDepths[d];
        Row sum{Name("combine sum", kDepthNames[d]), kind,
                [kind](BitmapHandle *b) {
                    return V_IntCombineBitmap(b, 0, 0, kSize, kSize, &Second(kind).bitmap, 0, 0, ZZV_CB_OP_ADD);
                },
                [kind](const cv::Mat &s, cv::Mat &o) { cv::add(s, Second(kind).mat, o); }};
        sum.diff = MaxDiff;
        rows.push_back(sum);
        Row dif{Name("combine difference", kDepthNames[d]), kind,
                [kind](BitmapHandle *b) {
                    return V_IntCombineBitmap(b, 0, 0, kSize, kSize, &Second(kind).bitmap, 0, 0, ZZV_CB_OP_ABSDIFF);
                },
                [kind](const cv::Mat &s, cv::Mat &o) { cv::absdiff(s, Second(kind).mat, o); }};
        dif.diff = MaxDiff;
        rows.push_back(dif);
    }

    auto yuv = std::make_shared<YuvState>();
    yuv->yuv.assign(static_cast<size_t>(kSize) * kSize * 3, 0);
    Row toYuv{"RGB_YUV rows", Kind::Color24,
              [yuv](BitmapHandle *b) {
                  ForEachRow(b, *yuv, true);
                  yuv->filled = true;
                  return int32_t{1};
              },
              [](const cv::Mat &s, cv::Mat &o) { cv::cvtColor(s, o, cv::COLOR_BGR2YUV); }};
    toYuv.diff = [yuv](const cv::Mat &, const cv::Mat &peer) {
        double worst = 0;
        for (int y = 0; y < kSize; ++y) {
            const int16_t *ours = yuv->yuv.data() + static_cast<size_t>(y) * kSize * 3;
            const uint8_t *p = peer.ptr<uint8_t>(y);
            for (int x = 0; x < kSize; ++x) {
                worst = std::max(worst, double(std::abs(ours[3 * x + 2] - p[3 * x])));            // Y
                worst = std::max(worst, double(std::abs(ours[3 * x + 1] + 128 - p[3 * x + 1])));  // U
            }
        }
        return worst;
    };
    toYuv.note = "Y and U (offset 128) compared; V is scaled 0.769 here, 0.877 by OpenCV";
    rows.push_back(toYuv);
    Row toRgb{"YUV_RGB rows", Kind::Color24,
              [yuv](BitmapHandle *b) {
                  if (!yuv->filled) {  // first (warm-up) call: convert the pristine image
                      ForEachRow(b, *yuv, true);
                      yuv->filled = true;
                  }
                  ForEachRow(b, *yuv, false);
                  return int32_t{1};
              },
              [yuv](const cv::Mat &s, cv::Mat &o) {
                  if (yuv->peerYuv.empty()) cv::cvtColor(s, yuv->peerYuv, cv::COLOR_BGR2YUV);
                  cv::cvtColor(yuv->peerYuv, o, cv::COLOR_YUV2BGR);
              }};
    toRgb.note = "not compared: the two colour-difference scales differ";
    rows.push_back(toRgb);

    for (int n : {3, 5}) {
        AddUserFilter(rows, Kind::Gray8, "gray8", n);
        AddUserFilter(rows, Kind::Color24, "bgr24", n);
    }
    for (int length : {3, 51})
        for (bool vertical : {false, true}) {
            AddMotionBlur(rows, Kind::Gray8, "gray8", length, vertical);
            AddMotionBlur(rows, Kind::Color24, "bgr24", length, vertical);
        }
    for (int type : {1, 2})
        for (int n : {3, 51}) AddContrast(rows, Kind::Gray8, "gray8", n, type);
    AddEdges(rows, Kind::Gray8, "gray8");
    AddEdges(rows, Kind::Gray16, "gray16");
    for (int n : {3, 51}) AddDry(rows, Kind::Gray8, "gray8", n);
    return rows;
}

}  // namespace bench

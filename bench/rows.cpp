/* The benchmark rows: every landed worker beside its closest OpenCV
   equivalent (same window, edge replication), with a sanity check where the
   two compute the same thing. */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <tuple>
#include <thread>

#include <opencv2/imgproc.hpp>
#include <sched.h>

#include "bench.h"
#include "zuzivozod/color.h"
#include "zuzivozod/combine.h"
#include "zuzivozod/effects.h"
#include "zuzivozod/filters.h"
#include "zuzivozod/gaussian.h"
#include "zuzivozod/intensity.h"
#include "zuzivozod/objects.h"
#include "zuzivozod/points.h"
#include "zuzivozod/window_effects.h"
#include "zuzivozod/regions.h"
#include "vovero.h"
#include "win32.h"

namespace bench {

namespace {

// Parallel to kDepthNames: one index d selects both a pixel kind and its label, so the two arrays
// must keep the same order and length. Loops elsewhere lean on the order too: d < 3 leaves out the
// palette kind, d < 2 takes gray8 and bgr24, and AddPoint picks 0, 1 and 3.
const Kind kDepths[] = {Kind::Gray8, Kind::Color24, Kind::Gray16, Kind::GrayPal8};
const char *const kDepthNames[] = {"gray8", "bgr24", "gray16", "graypal8"};

std::string Name(const std::string &op, const char *depth) { return op + " " + depth; }

/* The Gaussian's sigma for a radius, as the worker computes it; the mask has
   2 * trunc(3 * sigma) + 1 entries (radius 1, 10, 20: 5, 9, 13). */
double GaussSigma(int radius) { return ((radius / 10.0 + 1) * 2 + 0.5) / 3; }
// 3 * sigma works out as radius / 5 + 2.5: radius 10 gives 4.5, cut to 4, hence 9 entries; radius
// 20 gives 6.5, cut to 6, hence 13. The form 2 * k + 1 keeps the size odd, which cv::GaussianBlur
// demands and which gives the mask a centre.
int GaussMaskSize(int radius) { return 2 * static_cast<int>(3 * GaussSigma(radius)) + 1; }

// The anchor (-1, -1) means the window's centre. cv::blur rounds the mean to the nearest level,
// which is why rows using it accept a difference of 1 from a truncating worker.
void Blur(const cv::Mat &s, cv::Mat &o, int n) {
    cv::blur(s, o, cv::Size(n, n), cv::Point(-1, -1), cv::BORDER_REPLICATE);
}

// Size and sigma are both passed explicitly, so that OpenCV derives neither from the other and
// covers the same window as the worker. Its weights still come from its own formula; SameMask is
// the check that removes that difference.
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
    // The buffer is sized by GaussMaskSize before CreateMask fills it, so the two must agree on
    // the number of entries for a given sigma; a change to either rule has to be made in both.
    std::vector<uint16_t> mask(static_cast<size_t>(size));
    // The return value serves as the total of the mask's entries. Dividing by it below makes the
    // weights add up to 1, and a total of zero or less is reported as text instead of being
    // divided by.
    const int32_t sum = CreateMask(mask.data(), sigma);
    if (sum <= 0) return "CreateMask failed";
    cv::Mat k(size, 1, CV_64F);
    for (int i = 0; i < size; ++i) k.at<double>(i) = double(mask[static_cast<size_t>(i)]) / sum;
    cv::Mat ref, ours32;
    // The same column k is given for the horizontal and the vertical pass, as the mask is
    // symmetric and the window square. The CV_32F result keeps the fractions, so whatever distance
    // remains comes from our integer arithmetic and not from rounding in the reference.
    cv::sepFilter2D(src, ref, CV_32F, k, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    ours.convertTo(ours32, CV_32F);
    char text[64];
    // NORM_INF is the largest absolute difference over the whole image, so a single bad pixel
    // shows up here where an average would hide it.
    std::snprintf(text, sizeof text, "%.2f vs the same mask in OpenCV", cv::norm(ours32, ref, cv::NORM_INF));
    return text;
}

/* Our mean against the truncated mean of OpenCV's exact window sums (odd N:
   both windows are centred): 0 when the worker computes what it should. */
std::string TruncatedMean(const cv::Mat &src, const cv::Mat &ours, int n) {
    cv::Mat sums, ours64;
    // The argument false switches off normalisation and leaves plain window sums. In double they
    // are exact: even 51 x 51 samples of 65535 add up to 170456535, far below 2^53.
    cv::boxFilter(src, sums, CV_64F, cv::Size(n, n), cv::Point(-1, -1), false, cv::BORDER_REPLICATE);
    /* A quotient that is not whole lies at least 1 / N^2 from the next
       integer, far more than the division's rounding, so floor is exact. */
    cv::Mat flat = sums.reshape(1);
    // For N = 3 the divisor is 9: a window sum of 17 gives 1.89 and so the level 1, where a
    // rounding mean would give 2.
    const double divisor = double(n) * n;
    // flat is a one-channel view on the memory of sums, so the quotients replace the sums in place
    // and a colour image is walked as three times as many columns.
    for (int y = 0; y < flat.rows; ++y) {
        double *v = flat.ptr<double>(y);
        for (int x = 0; x < flat.cols; ++x) v[x] = std::floor(v[x] / divisor);
    }
    ours.convertTo(ours64, CV_64F);
    char text[64];
    // ours64 is reshaped to one channel as well, because cv::norm needs both images to have the
    // same size and type.
    std::snprintf(text, sizeof text, "%g vs the truncated mean", cv::norm(ours64.reshape(1), flat, cv::NORM_INF));
    return text;
}

// Adds a maximum and a minimum row for one window size. Over a full rectangle the grey dilation is
// the window's maximum and the erosion its minimum, so both must match the workers exactly. The
// lambdas hold k by value; a cv::Mat copy shares the counted pixel data, so the element outlives
// this function.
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
    // Sized to the number of bins when the row is built; the worker writes straight into this
    // memory, so the vector must not shrink below the bin count passed along with it.
    std::vector<uint64_t> ours;
    cv::Mat peer;
};

// The flags steer our worker and the channel steers calcHist, and nothing here ties them together:
// the caller must pass a pair that means the same samples, such as flags 1 with channel 2 for red,
// which is the third component in OpenCV's B, G, R order.
void AddHistogram(std::vector<Row> &rows, const std::string &name, Kind kind, uint32_t bins, uint32_t flags,
                  int channel, const std::string &note) {
    // The state is shared by the two timed lambdas and the check, and by the copies of them made
    // when the row is pushed into the vector. A plain local would be gone before the first run.
    auto st = std::make_shared<HistState>();
    st->ours.assign(bins, 0);
    Row r{
        name, kind,
        [st, bins, flags](BitmapHandle *b) { return V_IntGetBitmapHistogram(b, st->ours.data(), bins, flags, 0, 100); },
        [st, bins, channel](const cv::Mat &s, cv::Mat &) {
            const int size = static_cast<int>(bins);
            // The upper end of a calcHist range is exclusive, so 0 to bins with as many bins gives
            // one bin per value: for 256, the value 255 falls into the last bin and none is
            // dropped.
            const float range[] = {0, static_cast<float>(bins)};
            const float *ranges[] = {range};
            cv::calcHist(&s, 1, &channel, cv::noArray(), st->peer, 1, &size, ranges);
        }};
    // The two images passed in are ignored, since a histogram leaves its result in the state. Both
    // sides must therefore have run before this check. The peer's bins are floats, which hold
    // whole counts exactly up to 2^24.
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
    // Set once the buffer holds a conversion of the image. It lets the YUV_RGB row work when the
    // RGB_YUV row has not run before it.
    bool filled = false;
    // Filled by the first peer call of the YUV_RGB row and kept, so that later calls measure the
    // way back to BGR alone.
    cv::Mat peerYuv;
};

// Converts the whole image row by row, from b into the buffer when toYuv is set, otherwise from
// the buffer over b's pixels. The count is in samples, not pixels. The bitmap is stepped by
// BytesPerLine, which may include padding, while the buffer is packed at kSize * 3 values a row; b
// must be a kSize x kSize image with 3 bytes a pixel.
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

/* The one-band unsharp result, kept by the one-band row's check for the
   banded row's check (bands must not change a result). */
struct BandState {
    // Empty until the one-band row's check has run. The banded rows' checks test for that and
    // answer NAN instead of comparing against nothing.
    cv::Mat oneBand;
};

/* Runs op with the calling thread confined to the first k processors it
   may use, so that the pool works on k threads (it cuts about 3 k bands,
   BandCount; the pool's threads, started by an all-cores row, are not
   confined). */
int32_t OnCores(int k, BitmapHandle *b, const std::function<int32_t(BitmapHandle *)> &op) {
    cpu_set_t all, few;
    CPU_ZERO(&all);
    CPU_ZERO(&few);
    // Without the present mask there would be nothing to restore afterwards, so the call gives up
    // with -1 before op has run.
    if (sched_getaffinity(0, sizeof all, &all) != 0) return -1;
    // Takes the lowest-numbered permitted processors, not simply 0 to k - 1, since the process may
    // itself be confined. With 2, 3, 5 and 7 permitted and k = 2, the result is 2 and 3; with
    // fewer than k permitted, it takes those there are.
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < k; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &few);
            ++taken;
        }
    sched_setaffinity(0, sizeof few, &few);
    const int32_t r = op(b);
    // The full mask has to come back whatever op returned, or the rows that follow would run
    // confined on this thread. The result is held in r so that it is returned after the restore.
    sched_setaffinity(0, sizeof all, &all);
    return r;
}

// Adds one reference row held to a single band, then banded rows that are timed and checked
// against it. The order of the rows matters: the reference row's check stores the image which the
// later checks compare with, through the shared BandState.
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
                // An amount of 100 adds the full difference between image and blur: s + (s -
                // blurred) = 2 * s - blurred. A sample of 100 over a blur of 90 becomes 110, and
                // addWeighted saturates at the ends of the sample range.
                cv::addWeighted(s, 2.0, blurred, -1.0, 0, o);
            }};
    one.diff = [st](const cv::Mat &ours, const cv::Mat &peer) {
        // A cv::Mat assignment would share the pixels, and these belong to a bitmap that later
        // runs write to. The clone keeps the one-band result as it was.
        st->oneBand = ours.clone();
        return MaxDiff(ours, peer);
    };
    one.note = "amount 100, threshold 0; the blur's weights differ as in the Gaussian rows";
    rows.push_back(one);
    Row bands{"unsharp bands " + tag, kind,
              [radius](BitmapHandle *b) { return V_IntUnsharpMaskBitmap(b, 100, radius, 0, 1, 0x01); }, nullptr, cores};
    bands.diff = [st](const cv::Mat &ours, const cv::Mat &) {
        // NAN marks a comparison that could not be made, so that a skipped reference row cannot
        // pass for a perfect match of 0.
        return st->oneBand.empty() ? NAN : MaxDiff(ours, st->oneBand);
    };
    bands.note = "all cores; difference against the one-band result (must be 0)";
    bands.baseline = one.name;
    // The baseline is carried as a name and as the callable itself, so the reference can be run
    // again beside this row without looking it up in the list.
    bands.base = one.ours;
    rows.push_back(bands);
    /* Fewer cores: k threads, about 3 k bands (OnCores). */
    for (int k : {4, 8}) {
        // With k at or above the core count the row would repeat the all-cores one. On 8 cores
        // just the row for 4 is added, on 4 cores neither.
        if (k >= cores) continue;
        Row some{"unsharp bands " + std::to_string(k) + " cores " + tag, kind,
                 [radius, k](BitmapHandle *b) {
                     return OnCores(k, b, [radius](BitmapHandle *c) {
                         return V_IntUnsharpMaskBitmap(c, 100, radius, 0, 1, 0x01);
                     });
                 },
                 nullptr, k};
        some.diff = bands.diff;
        some.note = std::to_string(k) + " cores, about " + std::to_string(3 * k) +
                    " bands; difference against the one-band result (must be 0)";
        some.baseline = one.name;
        some.base = one.ours;
        rows.push_back(some);
    }
    /* The machine line (bench/ceiling.cpp), on one depth. */
    if (kind == Kind::Color24) AddMachineLine(rows, kind, tag.c_str(), radius, one.name, one.ours);
}

/* The 8-bit table a point worker applies, read off a 256-pixel gray ramp it
   was run on: cv::LUT with it must give our pixels exactly. */
cv::Mat TableOf(const std::function<int32_t(BitmapHandle *)> &op) {
    BitmapHandle ramp{};
    cv::Mat lut(1, 256, CV_8U);
    if (KrnCreateBitmap(&ramp, 216, 1, 256, 1, 8, 2, nullptr, 1, 0, nullptr) != 1) return lut;
    std::vector<uint8_t> row(256);
    // Pixel i holds the value i, so after op has run, pixel i of the ramp is the table's entry for
    // i. This works for point operations alone: a worker that looks at neighbours or at the
    // image's statistics would not yield a table that fits other images.
    for (int i = 0; i < 256; ++i) row[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    KrnPutBitmapRow(&ramp, row.data(), 0, 256);
    // Success is signalled by exactly 1. The row is read back straight into lut's memory, whose
    // single row of 256 bytes matches the ramp's width.
    if (op(&ramp) == 1) KrnGetBitmapRow(&ramp, lut.ptr<uint8_t>(0), 0, 256);
    KrnFreeBitmap(&ramp);
    return lut;
}

/* A point worker on gray8, bgr24 and graypal8 beside cv::LUT with its table,
   and on gray16 against the copy pass alone. */
void AddPoint(std::vector<Row> &rows, const std::string &op, const std::function<int32_t(BitmapHandle *)> &f) {
    // The worker runs once here, while the list is being built, so deriving the table costs
    // nothing in the timed runs. The lambdas below share this one table.
    const cv::Mat lut = TableOf(f);
    for (int d : {0, 1, 3}) {
        Row r{Name(op, kDepthNames[d]), kDepths[d], f, [lut](const cv::Mat &s, cv::Mat &o) { cv::LUT(s, lut, o); }};
        // diff stays unset for the palette kind. Its worker changes colours and leaves the
        // indexes, whereas cv::LUT maps the indexes, so a pixel comparison would mean nothing.
        if (kDepths[d] != Kind::GrayPal8) r.diff = MaxDiff;
        r.note = kDepths[d] == Kind::GrayPal8 ? "the palette changes, not the indexes: not compared"
                                              : "cv::LUT with the worker's own table";
        rows.push_back(r);
    }
    Row wide{Name(op, "gray16"), Kind::Gray16, f};
    wide.note = "no 16-bit LUT in OpenCV: against the copy pass";
    rows.push_back(wide);
}

/* Grayscale, noise, colour separation, the light effects and light control
   beside their nearest OpenCV equivalents. */
int32_t SeparateInto(BitmapHandle *b, uint32_t space) {
    // The headers start zeroed so that the allocated flag is clear in a slot the worker does not
    // fill. After the call just the slots with that flag are freed, which also covers a call that
    // failed halfway.
    BitmapHandle planes[4] = {};
    BitmapHandle *p[4] = {&planes[0], &planes[1], &planes[2], &planes[3]};
    const int32_t r = V_IntColorSeparateBitmap(b, p, 216, space);
    for (BitmapHandle &plane : planes)
        if (plane.Flags & ZZV_FLAG_ALLOCATED) KrnFreeBitmap(&plane);
    return r;
}

LightParams LightRowParams(uint32_t flags) {
    // Static because p.Curve keeps a pointer to it and the struct is returned by value; an
    // automatic array would be gone by the time the worker reads the curve.
    static const int32_t curve[4] = {0, 50000, 10000, 40000};
    LightParams p{};
    p.Period = 500, p.Strength1 = 60, p.Strength2 = 40, p.Strength3 = 20, p.Angle = 3000;
    p.CentreX = kSize / 2, p.CentreY = kSize / 2, p.Curve = curve, p.CurveCount = 4, p.LightFlags = flags;
    return p;
}

void AddColourEffects(std::vector<Row> &rows) {
    Row gray{"grayscale bgr24", Kind::Color24,
             [](BitmapHandle *b) { return V_IntGrayScaleBitmapExt(b, 299, 587, 114); },
             [](const cv::Mat &s, cv::Mat &o) {
                 // OpenCV's pixels are ordered B, G, R, so the weights 299, 587, 114 of our call
                 // appear here reversed and divided by 1000. Three equal rows write the same gray
                 // into all three components, the form our result has in a 24-bit image.
                 const cv::Matx33f m(0.114f, 0.587f, 0.299f, 0.114f, 0.587f, 0.299f, 0.114f, 0.587f, 0.299f);
                 cv::transform(s, o, m);
             }};
    gray.diff = MaxDiff;
    gray.note = "OpenCV rounds where ours truncates: 1 expected";
    rows.push_back(gray);

    for (int d = 0; d < 2; ++d) {
        const Kind kind = d ? Kind::Color24 : Kind::Gray8;
        auto noise = std::make_shared<cv::Mat>();
        Row r{Name("noise", kDepthNames[d ? 1 : 0]), kind,
              [](BitmapHandle *b) { return V_IntAddBitmapNoise(b, 100, 0); },
              [noise](const cv::Mat &s, cv::Mat &o) {
                  // The samples are signed 16-bit so that negative noise survives until the
                  // addition. create does nothing when size and type already match, so the memory
                  // is allocated on the first run and reused.
                  noise->create(s.size(), CV_MAKETYPE(CV_16S, s.channels()));
                  // randu excludes its upper bound, so the noise runs from -26 to 26.
                  cv::randu(*noise, cv::Scalar::all(-26), cv::Scalar::all(27));
                  // The inputs differ in depth, and cv::add then needs the output depth spelled
                  // out. The sum saturates: 250 + 20 becomes 255 in an 8-bit image.
                  cv::add(s, *noise, o, cv::noArray(), s.depth());
              }};
        r.note = "random noise: not compared (OpenCV draws per component)";
        rows.push_back(r);
    }

    // Ties the number our worker takes for a colour space to the nearest OpenCV conversion code;
    // the two numberings are unrelated.
    struct Space {
        const char *name;
        uint32_t space;
        int code;
    };
    const Space spaces[] = {{"xyz", 6, cv::COLOR_BGR2XYZ},        {"ycbcr", 8, cv::COLOR_BGR2YCrCb},
                            {"yuv", 5, cv::COLOR_BGR2YUV},        {"lab", 7, cv::COLOR_LBGR2Lab},
                            {"spherical", 9, cv::COLOR_LBGR2Lab}, {"hsv (display library)", 3, cv::COLOR_BGR2HSV_FULL}};
    for (const Space &sp : spaces) {
        // The number and the code are copied into locals that the lambdas capture by value,
        // because the spaces array ends with this function while the rows live on.
        const uint32_t space = sp.space;
        const int code = sp.code;
        Row r{std::string("separate ") + sp.name + " bgr24", Kind::Color24,
              [space](BitmapHandle *b) { return SeparateInto(b, space); },
              [code](const cv::Mat &s, cv::Mat &o) { cv::cvtColor(s, o, code); }};
        r.note =
            space == 9 ? "peer: OpenCV's Lab (no spherical form there)" : "three planes made per call; not compared";
        rows.push_back(r);
    }

    struct Light {
        const char *name;
        uint32_t flags;
    };
    const Light lights[] = {{"free-hand light", 0x4080},
                            {"linear light", 0x1002},
                            {"trig light bands", 0x2050},
                            {"trig light rings", 0x20A0}};
    auto gain = std::make_shared<cv::Mat>();
    for (const Light &l : lights) {
        const uint32_t flags = l.flags;
        Row r{std::string(l.name) + " bgr24", Kind::Color24,
              [flags](BitmapHandle *b) {
                  // The parameters are built afresh for each call, so nothing a worker might write
                  // into them reaches the next run. The flags then decide the worker: free-hand is
                  // tested first, trigonometric next, and what is left goes to the linear one.
                  LightParams p = LightRowParams(flags);
                  if (flags & ZZV_LIGHT_FREEHAND) return V_FreeHandLightBitmap(b, &p);
                  if (flags & ZZV_LIGHT_TRIG) return V_TrigLightBitmap(b, &p);
                  return V_LinearLightBitmap(b, &p);
              },
              [gain](const cv::Mat &s, cv::Mat &o) {
                  // Built on the first call and shared by the light rows, so later calls time the
                  // multiplication alone. The size is taken from the first image; these rows must
                  // all use images of that size.
                  if (gain->empty()) {
                      gain->create(s.size(), CV_32FC3);
                      for (int y = 0; y < s.rows; ++y) {
                          float *g = gain->ptr<float>(y);
                          // x counts samples, so x / 3 is the pixel and its three components get
                          // the same gain. The gain runs from 0.5 to about 1.49: pixel 10 of row
                          // 20 gets 0.5 + 30 / 97, about 0.81.
                          for (int x = 0; x < s.cols * 3; ++x) g[x] = 0.5f + float((x / 3 + y) % 97) / 97.0f;
                      }
                  }
                  cv::multiply(s, *gain, o, 1.0, CV_8U);
              }};
        r.note = "peer: a precomputed gain map multiplied in; not compared";
        rows.push_back(r);
    }

    for (int d = 0; d < 2; ++d) {
        const Kind kind = d ? Kind::Color24 : Kind::Gray8;
        Row r{Name("light control", kDepthNames[d ? 1 : 0]), kind,
              [](BitmapHandle *b) {
                  const int32_t lower[3] = {40, 40, 40}, average[3] = {110, 110, 110}, upper[3] = {200, 200, 200};
                  return V_IntLightControlBitmap(b, lower, average, upper, 1);
              },
              [](const cv::Mat &s, cv::Mat &o) {
                  std::vector<cv::Mat> planes;
                  cv::split(s, planes);
                  // A table with as many channels as the image makes cv::LUT use a separate curve
                  // for each component; a one-channel table would apply the same curve to all of
                  // them.
                  cv::Mat table(1, 256, CV_8UC(s.channels()));
                  for (int c = 0; c < s.channels(); ++c) {
                      const int channel = 0, size = 256;
                      const float range[] = {0, 256};
                      const float *ranges[] = {range};
                      cv::Mat hist;
                      cv::calcHist(&planes[static_cast<size_t>(c)], 1, &channel, cv::noArray(), hist, 1, &size, ranges);
                      double sum = 0, total = cv::sum(hist)[0];
                      // The running sum divided by the total is the share of pixels at or below
                      // level i, scaled to 0 ... 255. This is histogram equalisation: if a quarter
                      // of the pixels lie at or below 40, entry 40 becomes 63.75, rounded to 64.
                      // The entries are interleaved by channel, hence the index i * channels + c.
                      for (int i = 0; i < 256; ++i) {
                          sum += hist.at<float>(i);
                          table.ptr<uint8_t>(0)[i * s.channels() + c] = cv::saturate_cast<uint8_t>(255.0 * sum / total);
                      }
                  }
                  cv::LUT(s, table, o);
              }};
        r.note = "peer: per-channel histograms and a table applied; not compared";
        rows.push_back(r);
    }
}

/* ---- Object extraction ---- */

ExtractObjectsOptions ExtractOptions(uint32_t flags) {
    ExtractObjectsOptions o;
    // Cleared as a whole first, so that a field not named below is zero. Callers differ in the
    // flags alone.
    std::memset(&o, 0, sizeof o);
    o.Size = 52;
    o.Flags = flags;
    o.MinFrameSide = -1;
    return o;
}

/* The last result of ours (freed by the next call) and the peer's outputs. */
struct ExtractState {
    // Owned by this struct and released through the library's own function, never by delete.
    // Copying the struct would free the result twice, so rows hold it through a shared_ptr.
    ExtractObjectsData *root = nullptr;
    cv::Mat binary, labels, stats, centroids;
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    ~ExtractState() {
        if (root) V_IntExtractObjects_FreeData(&root);
    }
    int32_t extract(BitmapHandle *b, uint32_t flags) {
        // The previous result is released here and not at the end of the call that made it,
        // because the row's check reads it after the run. The cost of freeing one result thus
        // falls into the timing of the next run.
        if (root) V_IntExtractObjects_FreeData(&root);
        const ExtractObjectsOptions o = ExtractOptions(flags);
        return V_IntExtractObjectsBitmap(b, &o, &root);
    }
};

using Box = std::tuple<int32_t, int32_t, int32_t, int32_t, int64_t>; /* left, top, right, bottom, area */

/* Every object of the kind at every depth of the result. */
std::vector<Box> OurBoxes(const ExtractObjectsData *root, int32_t kind) {
    // Walks the result level by level with a work list instead of recursion: the top lists go in
    // first, and the children of each object met are appended. root must point to a result.
    std::vector<Box> v;
    std::vector<const ObjectList *> lists;
    for (const ObjectListSet *ls = root->First; ls; ls = ls->Next) lists.push_back(ls->Objects);
    // The loop appends to lists while walking it, so it goes by index and asks for the size again
    // each time; an iterator would be invalidated when the vector grows. An object without
    // children adds a null entry, which is skipped.
    for (size_t i = 0; i < lists.size(); ++i) {
        const ObjectList *l = lists[i];
        if (!l) continue;
        const ExtractedObject *o = l->First;
        for (uint32_t k = 0; k < l->Count && o; ++k, o = o->Next) {
            if (o->Kind == kind) v.emplace_back(o->Rect.left, o->Rect.top, o->Rect.right, o->Rect.bottom, o->Area);
            lists.push_back(o->Children);
        }
    }
    // Mismatches relies on this order. Tuples compare by left, top, right, bottom and lastly area.
    std::sort(v.begin(), v.end());
    return v;
}

/* Boxes in one list and not the other (both sorted). */
double Mismatches(const std::vector<Box> &a, const std::vector<Box> &b) {
    // An object found by both sides but with a different area counts twice, once for each list:
    // (0, 0, 5, 5, 20) against (0, 0, 5, 5, 21) gives 2. Equal boxes occurring a different number
    // of times count by the surplus.
    std::vector<Box> d;
    std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(d));
    return double(d.size());
}

void AddExtraction(std::vector<Row> &rows, Kind kind, const char *image) {
    for (int eight : {1, 0}) {
        // A state for each row, so that the 4-connected row cannot free or overwrite the result
        // the 8-connected row's check reads.
        auto st = std::make_shared<ExtractState>();
        const uint32_t flags = eight ? ZZV_EXTRACT_8CONNECTED : 0u;
        Row r{std::string("extract ") + (eight ? "8-connected " : "4-connected ") + image, kind,
              [st, flags](BitmapHandle *b) { return st->extract(b, flags); },
              [st, eight](const cv::Mat &s, cv::Mat &) {
                  // The inversion turns levels up to 127 into 255 and brighter ones into 0, since
                  // OpenCV labels the non-zero pixels and the objects here are the dark ones.
                  cv::threshold(s, st->binary, 127, 255, cv::THRESH_BINARY_INV);
                  cv::connectedComponentsWithStats(st->binary, st->labels, st->stats, st->centroids, eight ? 8 : 4,
                                                   CV_32S);
              }};
        r.diff = [st](const cv::Mat &, const cv::Mat &) {
            std::vector<Box> peer;
            // Label 0 is the background in OpenCV's statistics, so the objects start at 1.
            for (int i = 1; i < st->stats.rows; ++i) {
                const int *q = st->stats.ptr<int>(i);
                // OpenCV gives a corner and a size, our rectangles have exclusive right and bottom
                // edges: left 10 with width 5 becomes right 15. The field order must be that of
                // Box.
                peer.emplace_back(q[cv::CC_STAT_LEFT], q[cv::CC_STAT_TOP], q[cv::CC_STAT_LEFT] + q[cv::CC_STAT_WIDTH],
                                  q[cv::CC_STAT_TOP] + q[cv::CC_STAT_HEIGHT], q[cv::CC_STAT_AREA]);
            }
            std::sort(peer.begin(), peer.end());
            return Mismatches(OurBoxes(st->root, ZZV_OBJECT_KIND_OBJECT), peer);
        };
        r.note = "threshold(BINARY_INV) + connectedComponentsWithStats; max diff: rectangles and areas not in both";
        rows.push_back(r);
    }
    auto st = std::make_shared<ExtractState>();
    const uint32_t traced = ZZV_EXTRACT_8CONNECTED | ZZV_EXTRACT_CONTOURS | ZZV_EXTRACT_HIERARCHY;
    Row c{std::string("extract contours ") + image, kind,
          [st, traced](BitmapHandle *b) { return st->extract(b, traced); },
          [st](const cv::Mat &s, cv::Mat &) {
              cv::threshold(s, st->binary, 127, 255, cv::THRESH_BINARY_INV);
              cv::findContours(st->binary, st->contours, st->hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_NONE);
          }};
    c.diff = [st](const cv::Mat &, const cv::Mat &) {
        /* Outer contours (even depth) against our objects by rectangle; hole
           contours by count (OpenCV traces a hole on its bordering pixels). */
        std::vector<Box> outer;
        size_t holes = 0;
        for (size_t i = 0; i < st->contours.size(); ++i) {
            int depth = 0;
            // Entry 3 of a hierarchy record is the parent's index, negative at the top. Counting
            // the steps upwards gives 0 for an outer contour, 1 for a hole in it and 2 for an
            // object inside that hole, so odd depths are holes.
            for (int p = st->hierarchy[i][3]; p >= 0; p = st->hierarchy[static_cast<size_t>(p)][3]) ++depth;
            if (depth % 2) {
                ++holes;
                continue;
            }
            const cv::Rect r = cv::boundingRect(st->contours[i]);
            outer.emplace_back(r.x, r.y, r.x + r.width, r.y + r.height, 0);
        }
        std::vector<Box> ours = OurBoxes(st->root, ZZV_OBJECT_KIND_OBJECT);
        // A contour gives no pixel count, so the area is set to 0 on both sides and the boxes
        // compare by rectangle alone. The area is the last field of the tuple, so clearing it
        // leaves the list sorted.
        for (Box &b : ours) std::get<4>(b) = 0;
        std::sort(outer.begin(), outer.end());
        const size_t ourHoles = OurBoxes(st->root, ZZV_OBJECT_KIND_HOLE).size();
        // Both counts are unsigned; taking the smaller from the larger avoids a wrap to a huge
        // number.
        return Mismatches(ours, outer) + double(holes > ourHoles ? holes - ourHoles : ourHoles - holes);
    };
    c.note =
        "findContours(RETR_TREE; CHAIN_APPROX_NONE) after the threshold; max diff: object rectangles not in both "
        "+ difference in hole count";
    rows.push_back(c);
}

/* A result holding `count` traced single-pixel objects on a grid. */
struct GridResult {
    BitmapHandle bitmap{};
    ExtractObjectsData *root = nullptr;
    // Borrowed pointers into root, good for as long as root is. They give the linear scan a flat
    // array, so that it does not pay for following links.
    std::vector<ExtractedObject *> objects;
    explicit GridResult(int side) {
        const int w = side * 10;
        KrnCreateBitmap(&bitmap, 216, 1, w, w, 8, 2, nullptr, 1, 0, nullptr);
        // A white image with one black pixel per 10 x 10 cell, at (3, 4) within the cell, too far
        // apart to join. side 100 gives a 1000 x 1000 image with 10000 objects, side 1 a single
        // object.
        for (int y = 0; y < w; ++y)
            for (int x = 0; x < w; ++x)
                bitmap.KrnData[static_cast<size_t>(y) * bitmap.BytesPerLine + x] = x % 10 == 3 && y % 10 == 4 ? 0 : 255;
        const ExtractObjectsOptions o = ExtractOptions(ZZV_EXTRACT_CONTOURS);
        // On failure the object list stays empty. A constructor without a return value cannot
        // report this, so the rows test root before using the grid.
        if (V_IntExtractObjectsBitmap(&bitmap, &o, &root) != 1) return;
        const ObjectList *l = root->First->Objects;
        ExtractedObject *x = l->First;
        for (uint32_t i = 0; i < l->Count && x; ++i, x = x->Next) objects.push_back(x);
    }
    ~GridResult() {
        if (root) V_IntExtractObjects_FreeData(&root);
        KrnFreeBitmap(&bitmap);
    }
};

void AddExtractionSupport(std::vector<Row> &rows) {
    {
        /* 2^20 objects added to one result: pooled blocks against malloc. */
        constexpr int kCount = 1 << 20;
        auto grid = std::make_shared<std::unique_ptr<GridResult>>();
        auto calls = std::make_shared<double>(0);
        // The pointer array is allocated while the row is built, which keeps its own allocation
        // out of the peer's time.
        auto blocks = std::make_shared<std::vector<void *>>(kCount);
        Row r{"allocator 2^20 objects", Kind::Gray8,
              [grid, calls](BitmapHandle *) {
                  // A result with one object serves as the container: it supplies a valid root and
                  // object list to add to. Each run starts with a new one, so the list does not
                  // grow from run to run.
                  grid->reset(new GridResult(1));
                  ExtractObjectsData *root = (*grid)->root;
                  if (!root) return int32_t{-1};
                  ExtractedObject t;
                  std::memset(&t, 0, sizeof t);
                  t.Size = 72;
                  t.Rect = RECT{0, 0, 1, 1};
                  KrnDebugFailAllocation(0, 0);
                  // Read after the grid exists, so its own allocations are not counted. The
                  // difference is scaled to 1024 objects: 1024 allocations for 2^20 objects would
                  // read as 1, one allocation per object as 1024.
                  const int32_t before = KrnDebugAllocationCount();
                  for (int i = 0; i < kCount; ++i) {
                      const int32_t q =
                          V_IntExtractObjects_AddObject(root, root->First->Objects, &t, nullptr, 0, nullptr);
                      if (q != 1) return q;
                  }
                  *calls = double(KrnDebugAllocationCount() - before) * 1024.0 / kCount;
                  // Destroying the grid frees the added objects with the result inside the timed
                  // call, to match the peer, which frees its blocks as well.
                  grid->reset();
                  return int32_t{1};
              },
              [blocks](const cv::Mat &, cv::Mat &) {
                  for (void *&b : *blocks) b = std::malloc(72);
                  for (void *b : *blocks) std::free(b);
              }};
        r.diff = [calls](const cv::Mat &, const cv::Mat &) { return *calls; };
        r.note =
            "AddObject (the result freed with it) vs malloc + free of 72 bytes; max diff: kernel allocations per "
            "1024 objects";
        rows.push_back(r);
    }
    /* 10^4 content queries over 10^4 traced objects against a linear scan
       of every object: on an index kept from an earlier call (flag 0x1, as a
       caller querying the same result again and again holds it), and with
       the index built and released inside the call. */
    auto grid = std::make_shared<GridResult>(100);
    auto scanned = std::make_shared<std::vector<RECT>>();
    // Carries the kept index between calls. The call below fills it before any timing, and the
    // first of the two rows passes it again.
    auto kept = std::make_shared<ContentBoundOptions>(ContentBoundOptions{24, 1, nullptr, nullptr, 0, 0});
    std::vector<ContentBound> made;
    // A fixed seed and an unsigned linear congruential step, whose overflow is defined to wrap,
    // give the same queries in every run of the program.
    uint32_t seed = 99;
    for (int i = 0; i < 10000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // x comes from the top 10 bits and y from the 10 below them, so both lie in 0 ... 1023.
        // The image is 1000 wide, so some of the 25 x 25 windows reach past its edge or miss it
        // altogether, which exercises empty answers too.
        const int32_t x = static_cast<int32_t>(seed >> 22), y = static_cast<int32_t>((seed >> 12) & 1023);
        made.push_back(ContentBound{36, {x, y, x + 25, y + 25}, {}});
    }
    if (grid->root) {
        // A copy, so that the answer written by this preparing call does not end up in the list of
        // queries the rows start from.
        ContentBound first = made[0];
        V_IntExtractObjects_CalcContentBound(grid->root, &first, 1, kept.get());
    }
    auto scan = [grid, scanned](const std::vector<ContentBound> &queries) {
        // An all-zero rectangle stands for a query that met no object. Below, right == 0 is read
        // as that mark, which is unambiguous because right is exclusive and so at least 1 for an
        // object in the image.
        scanned->assign(queries.size(), RECT{0, 0, 0, 0});
        for (size_t i = 0; i < queries.size(); ++i) {
            const RECT q = queries[i].Query;
            RECT &out = (*scanned)[i];
            for (const ExtractedObject *o : grid->objects) {
                // Right and bottom are exclusive, so rectangles that merely touch do not overlap:
                // an object with right = 4 is not in a window with left = 4.
                if (o->Rect.right <= q.left || o->Rect.left >= q.right || o->Rect.bottom <= q.top ||
                    o->Rect.top >= q.bottom)
                    continue;
                /* Single pixels: the object's pixel is its rectangle. */
                if (out.right == 0)
                    out = o->Rect;
                else {
                    out.left = std::min(out.left, o->Rect.left);
                    out.top = std::min(out.top, o->Rect.top);
                    out.right = std::max(out.right, o->Rect.right);
                    out.bottom = std::max(out.bottom, o->Rect.bottom);
                }
            }
        }
    };
    for (bool keep : {true, false}) {
        // The worker writes its answers into the queries, so each row gets its own copy and
        // neither can be checked against the other's results.
        auto queries = std::make_shared<std::vector<ContentBound>>(made);
        Row r{keep ? "content index 10^4 x 10^4" : "content index built + 10^4 x 10^4", Kind::Gray8,
              [grid, queries, kept, keep](BitmapHandle *) {
                  // Without the prepared index the first row would time a build and report it as a
                  // query, so it fails with -1 instead.
                  if (!grid->root || (keep && !kept->Index)) return int32_t{-1};
                  ContentBoundOptions fresh = {24, 0, nullptr, nullptr, 0, 0};
                  return V_IntExtractObjects_CalcContentBound(
                      grid->root, queries->data(), static_cast<uint32_t>(queries->size()), keep ? kept.get() : &fresh);
              },
              [scan, queries](const cv::Mat &, cv::Mat &) { scan(*queries); }};
        // Both sides must have run: ours leaves its answers in the queries, the scan in scanned. A
        // query adds 1 at most, however many of its four edges differ.
        r.diff = [queries, scanned](const cv::Mat &, const cv::Mat &) {
            double wrong = 0;
            for (size_t i = 0; i < queries->size(); ++i) {
                const RECT &a = (*queries)[i].Result, &b = (*scanned)[i];
                wrong += a.left != b.left || a.top != b.top || a.right != b.right || a.bottom != b.bottom;
            }
            return wrong;
        };
        r.note = std::string(keep ? "queries on the index kept by an earlier call (flag 0x1)"
                                  : "the index built and released in the call") +
                 "; peer: a linear scan of the objects (not OpenCV); max diff: bounds that differ";
        rows.push_back(r);
    }
}

/* Regions and shapes. The region rows work on a region made once from the
   photograph (pixels above 128, none within 80 pixels of the edge, so that
   OpenCV's border rule for erode does not matter); each run sets it on the
   bitmap first (a copy of its runs, timed with ours). */
struct RegionState {
    // Shared by the region rows, so worker and peer start from the same set of pixels: region for
    // ours, mask for OpenCV.
    cv::Mat mask; /* 0 / 255 */
    HRGN region = nullptr;
    // The bitmap that carries the region of the latest run, not owned here. take reads and frees
    // that region and then clears the pointer.
    BitmapHandle *last = nullptr;
    ZzvRgnPoint *points = nullptr;
    uint32_t count = 0;
    std::vector<cv::Point> peerPoints;
    BitmapHandle own{}; /* a private copy for the workers that replace the pixels */
    int passes = 0;
    cv::Mat edges;
    ~RegionState() {
        if (points) KrnFreeShared(points, __LINE__, "bench");
        if (own.Flags & ZZV_FLAG_ALLOCATED) KrnFreeBitmap(&own);
        if (region) {
            KrnTrackObject(3, region);
            KrnDeleteObject(region);
        }
    }
    void make(const cv::Mat &gray) {
        // Called from both sides of a row, so whichever runs first builds the mask and the region
        // and the rest reuse them. A later call with another image changes nothing; rows sharing
        // this state must use the same photograph.
        if (region) return;
        cv::compare(gray, 128, mask, cv::CMP_GT);
        // Wider than the largest resize, 64 steps, so that a grown region still ends 16 pixels
        // inside the image and no border rule comes into play.
        const int edge = 80;
        mask.rowRange(0, edge).setTo(0);
        mask.rowRange(mask.rows - edge, mask.rows).setTo(0);
        mask.colRange(0, edge).setTo(0);
        mask.colRange(mask.cols - edge, mask.cols).setTo(0);
        // counts holds values, not runs: two for each run of a row. runs is one flat list over all
        // rows, so the counts are what divides it. A row with pixels 5, 6 and 7 set adds 5 and 8
        // to the list and 2 to its count.
        std::vector<uint32_t> counts(static_cast<size_t>(mask.rows), 0);
        std::vector<int32_t> runs;
        for (int y = 0; y < mask.rows; ++y) {
            const uint8_t *m = mask.ptr<uint8_t>(y);
            // The loop header does not advance x: a clear pixel steps by one, and a set pixel is
            // followed to the end of its run. x then stands on the first pixel after the run,
            // which is the exclusive end that is stored.
            for (int x = 0; x < mask.cols;) {
                if (!m[x]) {
                    ++x;
                    continue;
                }
                const int start = x;
                while (x < mask.cols && m[x]) ++x;
                runs.push_back(start);
                runs.push_back(x);
                counts[static_cast<size_t>(y)] += 2;
            }
        }
        region = W32_CreateRgnFromRuns(0, mask.rows, counts.data(), runs.data());
    }
    // Must come before a region worker in every run, as the check after the previous run has taken
    // the region off the bitmap. It returns the library's status, and callers go on to the worker
    // only when that is 1.
    int32_t set(BitmapHandle *b) {
        make(View(*b));
        last = b;
        return DisSetBitmapRgnHandle(b, nullptr, region, 1);
    }
    /* The bitmap's region as 0 / 255, then the region freed (later rows
       work without one). */
    cv::Mat take() {
        cv::Mat out = cv::Mat::zeros(mask.size(), CV_8U);
        if (!last) return out;
        uint32_t most = 0;
        DisGetBitmapRgnMaxRowRuns(last, &most);
        // One buffer sized for the fullest row serves all rows, so nothing is allocated inside the
        // loop.
        std::vector<uint32_t> r(most + 2);
        for (int y = 0; y < out.rows; ++y) {
            // n goes in as the buffer's capacity and comes back as the number of values written,
            // so it has to be set again for each row.
            uint32_t n = static_cast<uint32_t>(r.size());
            if (DisGetBitmapRgnRow(last, y, r.data(), &n) != 1) continue;
            // The values are start and exclusive end in pairs, the same convention as colRange.
            // The test i + 1 < n keeps the loop from reading half a pair, and with n = 0 it does
            // not run.
            for (uint32_t i = 0; i + 1 < n; i += 2)
                out.row(y).colRange(static_cast<int>(r[i]), static_cast<int>(r[i + 1])).setTo(255);
        }
        DisFreeBitmapRgn(last);
        last = nullptr;
        return out;
    }
    /* A private copy of b's pixels for a worker that replaces them. */
    BitmapHandle *copyOf(const BitmapHandle *b) {
        // The copy of the previous run is freed first, then the header is cleared so that no stale
        // pointer or flag reaches the copy function. The returned pointer belongs to this state
        // and holds until the next call; null means the copy failed.
        if (own.Flags & ZZV_FLAG_ALLOCATED) KrnFreeBitmap(&own);
        std::memset(&own, 0, sizeof own);
        return KrnCopyBitmapHandle(&own, b, 216) == 1 ? &own : nullptr;
    }
};

int32_t ZZV_CALL CountPasses(int32_t percent, void *user) {
    // A pass is recognised by its report of 0 percent, so the counter goes up once for each such
    // report. user is the int handed over when the callback was installed.
    if (percent == 0) ++*static_cast<int *>(user);
    return 1;
}

void AddRegionRows(std::vector<Row> &rows) {
    // One state for all the region rows, so the mask and the region are made once. The rows must
    // then run one after the other, since last, points and own hold the latest run's data.
    auto st = std::make_shared<RegionState>();
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3));
    for (int size : {1, 64}) {
        for (bool grow : {true, false}) {
            Row r{std::string("region ") + (grow ? "grow " : "shrink ") + std::to_string(size) + " gray8", Kind::Gray8,
                  [st, size, grow](BitmapHandle *b) {
                      const int32_t set = st->set(b);
                      return set == 1 ? V_IntResizeBitmapRgn(b, size, grow ? 1 : 0, 0) : set;
                  },
                  [st, size, grow, cross](const cv::Mat &s, cv::Mat &o) {
                      // The step count is passed as OpenCV's iterations. Repeating a 3 x 3 cross
                      // grows a diamond: after 64 steps a pixel reaches those with |dx| + |dy| up
                      // to 64, where a square element would reach the corners as well.
                      st->make(s);
                      if (grow)
                          cv::dilate(st->mask, o, cross, cv::Point(-1, -1), size);
                      else
                          cv::erode(st->mask, o, cross, cv::Point(-1, -1), size);
                  }};
            // take has to run here even if its image were not needed, since it also removes the
            // region from the bitmap before another row uses it.
            r.diff = [st](const cv::Mat &, const cv::Mat &peer) { return MaxDiff(st->take(), peer); };
            r.note = std::string("cv::") + (grow ? "dilate" : "erode") + " MORPH_CROSS x" + std::to_string(size);
            rows.push_back(r);
        }
    }
    {
        Row r{"region contour points gray8", Kind::Gray8,
              [st](BitmapHandle *b) {
                  // The list of the previous run is released and the pointer cleared before
                  // anything can fail, so an early return does not leave a dangling pointer for
                  // the destructor or the next run.
                  if (st->points) KrnFreeShared(st->points, __LINE__, "bench");
                  st->points = nullptr;
                  const int32_t set = st->set(b);
                  return set == 1 ? V_IntGetRgnContourPoints(b, nullptr, &st->points, &st->count, 0) : set;
              },
              [st, cross](const cv::Mat &s, cv::Mat &o) {
                  st->make(s);
                  cv::erode(st->mask, o, cross);
                  // A cross keeps a pixel if its four direct neighbours are set too, so mask minus
                  // erosion leaves the region pixels with a clear neighbour above, below, left or
                  // right. findNonZero then lists them row by row, left to right.
                  cv::subtract(st->mask, o, o);
                  cv::findNonZero(o, st->peerPoints);
              }};
        r.diff = [st](const cv::Mat &, const cv::Mat &) {
            // Called for its side effect of freeing the region; the points are what is compared.
            st->take();
            // The lengths are compared first, so the loop never indexes past the shorter list.
            // There is no distance between point lists, so any mismatch is reported as 255 and
            // ends the loop.
            double bad = st->count == st->peerPoints.size() ? 0 : 255;
            for (uint32_t i = 0; !bad && i < st->count; ++i)
                if (st->points[i].x != st->peerPoints[i].x || st->points[i].y != st->peerPoints[i].y) bad = 255;
            return bad;
        };
        r.note = "mask - erode MORPH_CROSS + findNonZero (same points, same order)";
        rows.push_back(r);
    }
    {
        Row r{"region holes gray8", Kind::Gray8,
              [st](BitmapHandle *b) {
                  const int32_t set = st->set(b);
                  return set == 1 ? V_IntHolesRemovalBitmapRgn(b) : set;
              },
              [st](const cv::Mat &s, cv::Mat &o) {
                  st->make(s);
                  cv::Mat framed;
                  // The added frame of zeros guarantees that the corner is background and that the
                  // background runs around the whole region, so a single fill reaches all of it.
                  cv::copyMakeBorder(st->mask, framed, 1, 1, 1, 1, cv::BORDER_CONSTANT, 0);
                  cv::floodFill(framed, cv::Point(0, 0), 128, nullptr, 0, 0, 4);
                  // After the fill the outside is 128, the region 255 and an enclosed hole still
                  // 0. Everything other than 128 is therefore region or hole, and the rectangle at
                  // (1, 1) cuts the frame off again.
                  cv::compare(framed(cv::Rect(1, 1, st->mask.cols, st->mask.rows)), 128, o, cv::CMP_NE);
              }};
        r.diff = [st](const cv::Mat &, const cv::Mat &peer) { return MaxDiff(st->take(), peer); };
        r.note = "copyMakeBorder + floodFill from the corner (4-connected)";
        rows.push_back(r);
    }
    {
        Row r{"contour thinned gray8", Kind::Gray8,
              [st](BitmapHandle *b) {
                  BitmapHandle *c = st->copyOf(b);
                  return c ? V_IntContourFilterBitmap(c, 20, 16, 0, 0, 0) : -1;
              },
              [](const cv::Mat &s, cv::Mat &o) { cv::Canny(s, o, 50, 150, 3); }};
        r.note = "cv::Canny(50, 150, 3), not the same result; ours includes a copy of the image";
        rows.push_back(r);
        Row t{"contour lines gray8", Kind::Gray8,
              [st](BitmapHandle *b) {
                  // The same call as in the thinned row but for the fifth argument, and with the
                  // same copy beforehand, so subtracting the two timings leaves the tracing.
                  BitmapHandle *c = st->copyOf(b);
                  return c ? V_IntContourFilterBitmap(c, 20, 16, 0, 1, 0) : -1;
              },
              [st](const cv::Mat &s, cv::Mat &) {
                  // The edge map is made on the first run and kept, so the later runs time
                  // findContours by itself.
                  if (st->edges.empty()) cv::Canny(s, st->edges, 50, 150, 3);
                  std::vector<std::vector<cv::Point>> contours;
                  cv::findContours(st->edges, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
              }};
        t.note = "peer: findContours(RETR_LIST) on a Canny map; the tracing is ours minus contour thinned";
        rows.push_back(t);
    }
    {
        Row r{"skeleton random8", Kind::Random8, [st](BitmapHandle *b) {
                  BitmapHandle *c = st->copyOf(b);
                  if (!c) return -1;
                  // Receives the callback in force before this run. It is put back before
                  // returning, even when the worker failed; otherwise later rows would go on
                  // reporting into this state's counter.
                  StatusCallback old = nullptr;
                  void *oldUser = nullptr;
                  st->passes = 0;
                  KrnSwapStatusCallback(CountPasses, &st->passes, &old, &oldUser);
                  const int32_t r = V_Internal_SkeletonBitmap(c, 128);
                  KrnSwapStatusCallback(old, oldUser, nullptr, nullptr);
                  return r;
              }};
        r.extra = [st](const cv::Mat &, const cv::Mat &) { return std::to_string(st->passes) + " passes"; };
        r.note = "random pixels at 128; no peer: the target is per pass against the copy pass";
        rows.push_back(r);
    }
}

/* ---- User filter, motion blur, adaptive contrast, edges, dry ---- */

/* Float sums to the sample type, truncated towards zero after dividing
   (the user filter's rule for sums that are exact in float). */
void TruncatedTo(const cv::Mat &sums, cv::Mat &o, float divisor, int depth) {
    // Both reshapes are views: flat reads the sums and out writes into o's own memory, so filling
    // out fills o for any number of channels.
    cv::Mat flat = sums.reshape(1);
    o.create(sums.rows, sums.cols, CV_MAKETYPE(depth, sums.channels()));
    cv::Mat out = o.reshape(1);
    const float top = depth == CV_16U ? 65535.f : 255.f;
    for (int y = 0; y < flat.rows; ++y) {
        const float *v = flat.ptr<float>(y);
        for (int x = 0; x < flat.cols; ++x) {
            // A sum of 19 over 16 is 1.19 and gives 1; a small negative quotient such as -0.5
            // gives 0. The clamp must precede the cast, because converting a float outside the
            // target's range is undefined in C++.
            float q = std::trunc(v[x] / divisor);
            q = q < 0 ? 0 : (q > top ? top : q);
            if (depth == CV_16U)
                out.ptr<uint16_t>(y)[x] = static_cast<uint16_t>(q);
            else
                out.ptr<uint8_t>(y)[x] = static_cast<uint8_t>(q);
        }
    }
}

void AddUserFilter(std::vector<Row> &rows, Kind kind, const char *depth, int n) {
    /* A binomial-like kernel: 1 2 1 / 2 4 2 / 1 2 1 grown to n x n. */
    auto words = std::make_shared<std::vector<int32_t>>();
    // One side of the separable kernel, rising to the middle and falling again: 1 2 1 for n = 3, 1
    // 2 3 2 1 for n = 5. The products of its entries form the kernel, with sums of 16 and 81.
    std::vector<int32_t> line(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) line[static_cast<size_t>(i)] = 1 + std::min(i, n - 1 - i);
    int32_t sum = 0;
    cv::Mat k(n, n, CV_32F);
    std::vector<int32_t> c;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int32_t v = line[static_cast<size_t>(i)] * line[static_cast<size_t>(j)];
            // The same value goes row by row into the worker's list and into OpenCV's matrix, so
            // the two sides cannot drift apart.
            c.push_back(v);
            sum += v;
            k.at<float>(i, j) = static_cast<float>(v);
        }
    *words = {36, n, n, n / 2, n / 2, sum, 0, 0};
    // The coefficients follow directly on the eight header words. This one block of int32 values
    // is what the worker reads as a UserFilterKernel, so the order and number of the header words
    // are part of the contract. The lambda shares ownership, which keeps the memory alive.
    words->insert(words->end(), c.begin(), c.end());
    const std::string tag = std::to_string(n) + "x" + std::to_string(n) + " " + depth;
    Row r{"user filter sum " + tag, kind,
          [words](BitmapHandle *b) {
              return V_IntUserFilterBitmap(b, reinterpret_cast<const UserFilterKernel *>(words->data()));
          },
          [k, sum, n](const cv::Mat &s, cv::Mat &o) {
              cv::Mat sums;
              // The anchor n / 2 repeats the one in the header. The sums stay exact in float: 81 *
              // 65535 is about 5.3 million, below 2^24, so the truncation afterwards is not
              // disturbed by rounding.
              cv::filter2D(s, sums, CV_32F, k, cv::Point(n / 2, n / 2), 0, cv::BORDER_REPLICATE);
              TruncatedTo(sums, o, static_cast<float>(sum), s.depth());
          }};
    r.diff = MaxDiff;
    r.note = "filter2D (CV_32F) and the truncated quotient";
    rows.push_back(r);

    auto maxWords = std::make_shared<std::vector<int32_t>>(std::vector<int32_t>{36, n, n, n / 2, n / 2, 100, 0, 1});
    // With coefficient and divisor both 100, a sample comes out of the weighting unchanged, so the
    // largest weighted sample is simply the window's maximum.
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
    // The samples before the pixel: 1 for length 3, 25 for length 51. The anchor is set from it so
    // that OpenCV's window lies over the same pixels as ours; a shifted window would show up as a
    // large difference.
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
              // The peer computes the window statistics the effect rests on and not the effect
              // itself, so there is a time to set against ours but no result to compare, and diff
              // stays unset.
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

/* The banded speed-up: one band (the calling thread on one core, so that
   the pool cuts one band) against 4, 8 and all cores, timed in turn. */
void AddContrastBands(std::vector<Row> &rows, Kind kind, const char *depth, int n, int type) {
    // At least 1, so that the entry 0 in the list below always passes the test against the core
    // count and the all-cores row is added on any machine.
    const int cores = std::max(1, static_cast<int>(KrnGetCoreCount()));
    const std::string tag = "type " + std::to_string(type) + " N=" + std::to_string(n) + " " + depth;
    auto st = std::make_shared<BandState>();
    auto contrast = [n, type](BitmapHandle *b) {
        return V_IntAdaptiveContrastBitmap(b, static_cast<uint32_t>(n), 200, type);
    };
    Row one{"adaptive contrast one band " + tag, kind, [contrast](BitmapHandle *b) { return OnCores(1, b, contrast); }};
    one.diff = [st](const cv::Mat &ours, const cv::Mat &) {
        // This row has nothing to be compared with. Its check exists to store the result for the
        // banded rows, so it has to come before theirs in the list.
        st->oneBand = ours.clone();
        return 0.0;
    };
    one.note = "one core, so one band";
    rows.push_back(one);
    for (int k : {4, 8, 0}) {
        // Tested while 0 still stands for all cores; only then is k replaced by the real number. k
        // is the loop's own copy, so the assignment does not touch the list. On 4 cores this
        // leaves the all-cores row alone.
        if (k >= cores) continue;
        const bool all = k == 0;
        if (all) k = cores;
        Row some{"adaptive contrast bands " + (all ? std::string() : std::to_string(k) + " cores ") + tag, kind,
                 [contrast, k, all](BitmapHandle *b) { return all ? contrast(b) : OnCores(k, b, contrast); }, nullptr,
                 k};
        some.diff = [st](const cv::Mat &ours, const cv::Mat &) {
            return st->oneBand.empty() ? NAN : MaxDiff(ours, st->oneBand);
        };
        some.note =
            (all ? std::string("all cores") : std::to_string(k) + " cores, about " + std::to_string(3 * k) + " bands") +
            "; difference against the one-band result (must be 0)";
        some.baseline = one.name;
        some.base = one.ours;
        rows.push_back(some);
    }
    AddContrastCeiling(rows, kind, tag.c_str(), n, type, one.name, one.ours);
}

void AddEdges(std::vector<Row> &rows, Kind kind, const char *depth) {
    Row e{Name("edge effect", depth), kind, [](BitmapHandle *b) { return V_IntEdgeDetectEffectBitmap(b, 50, 0, 0); },
          [](const cv::Mat &s, cv::Mat &o) {
              cv::Mat gx, gy, m;
              // The two derivatives are kept in float, since they can be negative and their
              // squares would not fit the sample type.
              cv::Sobel(s, gx, CV_32F, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
              cv::Sobel(s, gy, CV_32F, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
              cv::magnitude(gx, gy, m);
              m.convertTo(o, s.depth());
          }};
    e.diff = MaxDiff;
    e.note = "vs Sobel (CV_32F) x and y + magnitude: ours truncates the root where convertTo rounds (1 expected)";
    rows.push_back(e);
    Row d{Name("edge detector sobel-h", depth), kind,
          [](BitmapHandle *b) { return V_IntEdgeDetectorBitmap(b, 20, 257); },
          [](const cv::Mat &s, cv::Mat &o) {
              cv::Mat gx;
              cv::Sobel(s, gx, CV_32F, 1, 0, 3, 0.25, 0, cv::BORDER_REPLICATE);
              // The scale 0.25 yields |G| / 4 in steps of a quarter. Our worker truncates the
              // quotient and wants more than 20, which means 21 or above: |G| = 83 gives 20.75 and
              // fails, 84 gives 21 and passes. The bound just under 21 expresses that with
              // OpenCV's strict comparison.
              cv::threshold(cv::abs(gx), gx, 20.999, 255, cv::THRESH_BINARY);
              gx.convertTo(o, s.depth());
          }};
    d.diff = MaxDiff;
    d.note = "vs Sobel (CV_32F) and a threshold on |G| / 4";
    rows.push_back(d);
    // The eight neighbours against the centre. The entries add up to 0, so an even area answers 0
    // whatever its level.
    cv::Mat lap = (cv::Mat_<float>(3, 3) << -1, -1, -1, -1, 8, -1, -1, -1, -1);
    Row l{Name("edge detector laplace-8", depth), kind,
          [](BitmapHandle *b) { return V_IntEdgeDetectorBitmap(b, 12, 770); },
          [lap](const cv::Mat &s, cv::Mat &o) {
              cv::Mat f;
              cv::filter2D(s, f, CV_32F, lap, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
              // S is a whole number and must reach 4 * 13 = 52 for its truncated quarter to exceed
              // 12: 51 gives 12 and fails, 52 gives 13 and passes. No absolute value is taken, so
              // pixels darker than their surroundings stay 0.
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
              // Picks whichever extreme of the window is closer to the pixel. With 100 between 60
              // and 110 the distances are 10 up and 40 down, so 110 is taken. The comparison is
              // strict, so on a tie the minimum copied first remains: 100 between 80 and 120
              // becomes 80.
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

// Builds the complete list in the order the rows are meant to run, which matters where a check
// reads what an earlier row stored, as with the one-band results. Building does real work too:
// AddPoint runs its workers on a ramp, and AddExtractionSupport extracts a grid of 10000 objects.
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
                  // The flip and the quarter turn together bring the pixel at (x, y) to (y, x),
                  // which is the transposition. The turn is skipped if the flip did not return 1,
                  // and that status becomes the row's result.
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
        // Whole-number i * i / 255 darkens the middle and stays within 8 bits: 128 becomes 64, 200
        // becomes 156, 255 stays 255. The worker's 32-bit table and OpenCV's 8-bit one are filled
        // from the same formula.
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
                    // The second operand comes from Second(kind) on both sides, as a bitmap here
                    // and as a cv::Mat for the peer, and the rectangle covers the whole kSize x
                    // kSize image.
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
    // The component orders are opposite: our triple is V, U, Y, so Y is at 3 * x + 2, while OpenCV
    // has Y first. U is in the middle in both, but ours is signed around 0: -28 corresponds to
    // OpenCV's 100, hence the 128 added before comparing.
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
                  // Overwrites the bitmap with the pixels rebuilt from the buffer. That is why the
                  // buffer is filled from the image before this first happens and is not refilled
                  // on later runs.
                  ForEachRow(b, *yuv, false);
                  return int32_t{1};
              },
              [yuv](const cv::Mat &s, cv::Mat &o) {
                  if (yuv->peerYuv.empty()) cv::cvtColor(s, yuv->peerYuv, cv::COLOR_BGR2YUV);
                  cv::cvtColor(yuv->peerYuv, o, cv::COLOR_YUV2BGR);
              }};
    toRgb.note = "not compared: the two colour-difference scales differ";
    rows.push_back(toRgb);
    AddPoint(rows, "gamma", [](BitmapHandle *b) { return V_IntGammaCorrectBitmap(b, 150, 0); });
    AddPoint(rows, "bci", [](BitmapHandle *b) { return V_IntContBrightIntBitmap(b, 300, 50, 200, 0); });
    AddPoint(rows, "levels", [](BitmapHandle *b) {
        const LevelSet set{
            84, {30, 220, 10, 245, 130}, {0, 255, 0, 255, 100}, {0, 255, 0, 255, 100}, {0, 255, 0, 255, 100}};
        return V_IntColorLevelBitmap(b, &set, ZZV_LEVEL_MASTER);
    });
    {
        Row r{"detect gray8", Kind::Gray8,
              [](BitmapHandle *b) { return V_IntIntensityDetectBitmap(b, 60, 180, 0, 0, 0); },
              [](const cv::Mat &s, cv::Mat &o) { cv::inRange(s, 60, 180, o); }};
        r.diff = MaxDiff;
        r.note = "cv::inRange";
        rows.push_back(r);
        Row w{"detect gray16", Kind::Gray16,
              [](BitmapHandle *b) { return V_IntIntensityDetectBitmap(b, 15000, 46000, 0, 0, 0); },
              [](const cv::Mat &s, cv::Mat &o) { cv::inRange(s, 15000, 46000, o); }};
        w.diff = [](const cv::Mat &ours, const cv::Mat &peer) {
            cv::Mat wide;
            // Turns OpenCV's 255 into our 16-bit white: 255 * 257 = 65535, while 0 stays 0.
            peer.convertTo(wide, CV_16U, 257);
            return MaxDiff(ours, wide);
        };
        w.note = "cv::inRange (255 read as 65535)";
        rows.push_back(w);
    }
    {
        /* Bits 4 ... 11 of 16-bit samples into a new 8-bit bitmap. */
        auto out = std::make_shared<BitmapHandle>();
        Row r{"shift 16->8 gray16", Kind::Gray16,
              [out](BitmapHandle *b) {
                  // The worker creates a new bitmap per call, so the previous one is freed first.
                  // The latest stays allocated after the run for the check to read.
                  if (out->Flags & ZZV_FLAG_ALLOCATED) KrnFreeBitmap(out.get());
                  return V_IntShiftBitmapData(out.get(), b, 4, 11, 0, 8);
              },
              [](const cv::Mat &s, cv::Mat &o) {
                  cv::Mat field;
                  // 0x0FF0 keeps bits 4 to 11, and dividing by 16 moves them down: 0x1234 becomes
                  // 0x0230 and then 0x23. With the low four bits cleared the quotient is whole, so
                  // convertTo has nothing to round.
                  cv::bitwise_and(s, cv::Scalar(0x0FF0), field);
                  field.convertTo(o, CV_8U, 1.0 / 16);
              }};
        // The result is in the separate bitmap and not in the one the row was run on, so the first
        // argument is ignored.
        r.diff = [out](const cv::Mat &, const cv::Mat &peer) { return MaxDiff(View(*out), peer); };
        r.note = "bitwise_and + convertTo (exact: the field is a multiple of 16)";
        rows.push_back(r);
    }
    {
        // Shared by both table rows, which is why each sets up what it needs within its own run
        // and does not count on the contents left by the other. The bitmap they are given goes
        // unused.
        auto table = std::make_shared<std::vector<int32_t>>(65536);
        Row f{"table functional 65536", Kind::Gray8, [table](BitmapHandle *) {
                  (*table)[0] = 0;
                  (*table)[65535] = 65535;
                  return V_IntGetFunctionalLookupTable(table->data(), 65536, 0, 65535, 40, ZZV_LUT_SIGMOID);
              }};
        f.note = "sigmoid over 65536 entries; no peer";
        rows.push_back(f);
        Row u{"table spline 65536", Kind::Gray8, [table](BitmapHandle *) {
                  const UserPoint p[] = {{0, 0}, {9000, 20000}, {30000, 31000}, {50000, 60000}, {65535, 65535}};
                  return V_IntGetUserLookUpTable(table->data(), 65536, p, 5, nullptr);
              }};
        u.note = "Catmull-Rom through 5 points over 65536 entries; no peer";
        rows.push_back(u);
    }
    AddColourEffects(rows);
    /* Object extraction on the camera, text and coins photographs. */
    AddExtraction(rows, Kind::Gray8, "camera");
    AddExtraction(rows, Kind::Text8, "text");
    AddExtraction(rows, Kind::Coins8, "coins");
    AddExtractionSupport(rows);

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
    AddContrastBands(rows, Kind::Gray8, "gray8", 15, 1);
    AddEdges(rows, Kind::Gray8, "gray8");
    AddEdges(rows, Kind::Color24, "bgr24");
    AddEdges(rows, Kind::Gray16, "gray16");
    for (int n : {3, 51}) AddDry(rows, Kind::Gray8, "gray8", n);
    AddRegionRows(rows);
    return rows;
}

}  // namespace bench

/* Unsharp mask: every sample is pushed away from a blurred copy of the
   bitmap by a percentage of the difference, less a threshold. Large bitmaps
   without a region run in row bands on the worker pool. */
#define ZZV_MODULE "unsharpmask_utl"
#include <math.h>
#include <string.h>

#include <mutex>

#include "adpcntr_utl.h"
#include "convertunsignedtosigned_utl.h"
#include "gaussian_utl.h"
#include "imgproc_internal.h"
#include "imgproc_walk.h"
#include "zuzivozod/color.h"
#include "zuzivozod/filters.h"
#include "zuzivozod/gaussian.h"
#include "zzv_internal.h"

namespace {

/* Bitmaps above this many pixels are split into bands. */
constexpr int64_t kBandPixels = 262144;

/* What the sharpening of a call decides once for all its bands (see
   RowSharpener): the table of 8-bit results or null, and whether the
   integer rules give Sharpen's values (-1: not decided, each band finds
   out). */
struct SharpenRules {
    const uint8_t *table8 = nullptr;
    int32_t fixed8 = -1, fixed16 = -1;
    zzv::SharpenFixed rule8, rule16;
};

/* The parameter block handed to the bands, in this order; then the rules
   shared by the bands, or null. */
struct Parameters {
    int32_t amount, radius, threshold, colourMode, blurKind;
    const SharpenRules *rules;
};

/* Bitmaps whose threshold is given in 16-bit units (0 ... 65535). */
bool WideThreshold(const BitmapHandle *b) {
    return ((b->BitsPerPixel == 12 || b->BitsPerPixel == 16) && KrnIsGrayBitmap(b)) || b->BitsPerPixel >= 48;
}

int32_t CheckArguments(const BitmapHandle *b, int32_t amount, int32_t radius, int32_t threshold, int32_t colourMode) {
    int32_t r = zzv::CheckBitmap(b);
    if (r != 1) return r;
    if (radius < 1 || amount < 0 || (colourMode != 1 && colourMode != 2) || threshold < 0) return ZZV_ERR_PARAMETER;
    if (threshold > (WideThreshold(b) ? 65535 : 255)) return ZZV_ERR_PARAMETER;
    return 1;
}

/* O + d a - sign(d) t rounded half up and limited to 0 ... maximum, when
   |d a| passes the threshold (8-bit: more than t; 16-bit: at least t + 1);
   O otherwise. */
inline uint32_t Sharpen(int32_t o, int32_t b, double a, double t, double gate, bool strict, double maximum) {
    const int32_t d = o - b;
    const double da = d * a;
    const double size = fabs(da);
    if (strict ? !(size > gate) : !(size >= gate)) return static_cast<uint32_t>(o);
    const double v = o + da - (d > 0 ? t : -t) + 0.5;
    if (!(v >= 1)) return 0; /* also the negative values, which floor below 1 */
    if (v >= maximum + 1) return static_cast<uint32_t>(maximum);
    return static_cast<uint32_t>(v); /* truncation is the floor here */
}

/* The 8-bit result of every (O, B) pair, at O * 256 + B. */
void FillTable8(uint8_t *table, double a, double t) {
    for (int32_t o = 0; o < 256; ++o)
        for (int32_t b = 0; b < 256; ++b) table[o * 256 + b] = static_cast<uint8_t>(Sharpen(o, b, a, t, t, true, 255));
}

/* Whether s rounds as Sharpen for every |d| = |o - b| from s.dmin to
   dmax, whatever o and t. Sharpen's value is clamp(o + floor(d a + 1/2) -
   sign(d) t) whenever |d a| < 2^20 and d a + 1/2 is an integer or lies more
   than 2^-20 from one: the three roundings of o + d a - t + 1/2 then move it
   by less than that. So each d is checked once, whatever o. */
bool RoundsAsSharpen(double a, const zzv::SharpenFixed &s, int32_t dmax) {
    const double near = 1.0 / (1 << 20);
    for (int32_t d = -dmax; d <= dmax; ++d) {
        if ((d < 0 ? -d : d) < s.dmin) continue;
        const double da = d * a;
        if (!(fabs(da) < 1 << 20)) return false;
        const double f = da + 0.5;
        int32_t whole = static_cast<int32_t>(f); /* |f| < 2^20 + 1 */
        if (static_cast<double>(whole) > f) --whole;
        const double frac = f - static_cast<double>(whole);
        /* A whole f must come from d a a half-integer exactly (f itself is
           rounded). */
        if (frac == 0 ? static_cast<double>(whole) - 0.5 != da : !(frac > near && frac < 1 - near)) return false;
        const int32_t y = (d * s.a) >> s.shift; /* |d| < 2^16, s.a < 2^15 */
        if (((y + 1) >> 1) != whole) return false;
    }
    return true;
}

/* The integer form of Sharpen for 8-bit samples (see SharpenFixed), when
   it gives Sharpen's value for every pair: checked once per difference
   (RoundsAsSharpen), else, with table (FillTable8) not null, pair by pair
   against it. */
bool FixedRule8(double a, double t, const uint8_t *table, zzv::SharpenFixed &s) {
    if (!(a * 1024 < 32767.5)) return false;
    s.shift = 9;
    s.a = static_cast<int32_t>(a * 1024 + 0.5);
    s.t = static_cast<int32_t>(t);
    s.dmin = 256;
    for (int32_t d = 255; d >= 1; --d)
        if (fabs(d * a) > t) s.dmin = d;
    if (RoundsAsSharpen(a, s, 255)) return true;
    if (!table) return false;
    for (int32_t o = 0; o < 256; ++o)
        for (int32_t b = 0; b < 256; ++b)
            if (zzv::SharpenFixedValue(o, b, s, 255) != table[o * 256 + b]) return false;
    return true;
}

/* The integer form of Sharpen for 16-bit samples and the wide threshold
   rule, when it gives Sharpen's value for every pair (RoundsAsSharpen). */
bool SearchRule16(double a, double t, zzv::SharpenFixed &s) {
    s.t = static_cast<int32_t>(t);
    s.shift = 13;
    while (s.shift < 30 && a * static_cast<double>(int64_t{1} << (s.shift + 2)) < 32767) ++s.shift;
    while (s.shift > 0 && !(a * static_cast<double>(int64_t{1} << (s.shift + 1)) < 32767)) --s.shift;
    const double scaled = a * static_cast<double>(int64_t{1} << (s.shift + 1));
    if (!(scaled < 32767)) return false;
    s.a = static_cast<int32_t>(scaled + 0.5);
    const double gate = t + 1;
    s.dmin = 65536;
    for (int32_t d = 65535; d >= 1 && fabs(d * a) >= gate; --d) s.dmin = d;
    return RoundsAsSharpen(a, s, 65535);
}

/* SearchRule16, remembered for the last few amounts and thresholds: its
   check of every 16-bit difference takes about half a millisecond, which a
   call in bands would wait for before its bands start. */
bool FixedRule16(double a, double t, zzv::SharpenFixed &s) {
    struct Found {
        double a, t;
        bool fixed;
        zzv::SharpenFixed s;
    };
    constexpr int kFound = 8;
    static std::mutex lock;
    static Found found[kFound];
    static int count = 0, next = 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        for (int i = 0; i < count; ++i)
            if (found[i].a == a && found[i].t == t) {
                s = found[i].s;
                return found[i].fixed;
            }
    }
    const bool fixed = SearchRule16(a, t, s);
    std::lock_guard<std::mutex> hold(lock);
    found[next] = Found{a, t, fixed, s};
    next = (next + 1) % kFound;
    if (count < kFound) ++count;
    return fixed;
}

/* The blurred copy: a 216-byte descriptor with its own pixels. */
class Copy {
public:
    Copy() = default;
    Copy(const Copy &) = delete;
    Copy &operator=(const Copy &) = delete;
    ~Copy() {
        if (!block_) return;
        KrnFreeBitmap(block_.get());
        KrnInitBitmap(block_.get(), ZZV_BITMAP_SIZE, 0, 0, 0);
    }
    bool allocate() { return ZZV_BLOCK_ALLOC_ZEROED(block_, 1); }
    BitmapHandle *get() const { return block_.get(); }

private:
    zzv::KrnBlock<BitmapHandle> block_;
};

/* The sharpening of working rows against their blurred rows, in the rule
   of the sample size (see Sharpen). rules, when not null, were made for
   these amount and threshold (PrepareRules) and are used in place of its
   own. */
class RowSharpener {
public:
    int32_t open(const BitmapHandle *bitmap, int32_t bits, int32_t comps, int32_t scanSize, int32_t amount,
                 int32_t threshold, int32_t colourMode, const SharpenRules *rules) {
        bits_ = bits;
        comps_ = comps;
        scanSize_ = scanSize;
        luminance_ = colourMode == 2 && bits == 8 && comps == 3;
        a_ = amount / 100.0;
        t_ = threshold;
        /* 16-bit working rows of a bitmap whose threshold is in 8-bit units. */
        narrow16_ = bits == 16 && !WideThreshold(bitmap);
        if (luminance_ && (!ZZV_BLOCK_ALLOC_ZEROED(yuv_, scanSize) || !ZZV_BLOCK_ALLOC_ZEROED(blurYuv_, scanSize)))
            return ZZV_ERR_NO_MEMORY;
        /* 8-bit samples: the integer rule, or every (O, B) pair looked up
           in a table computed once; the luminance looks its Y up there. */
        if (bits == 8) {
            const bool decided = rules && rules->fixed8 >= 0;
            if (decided) {
                fixed8_ = rules->fixed8 == 1;
                fixed_ = rules->rule8;
            } else {
                fixed8_ = FixedRule8(a_, t_, nullptr, fixed_);
            }
            if (luminance_ || !fixed8_) {
                tb8_ = rules ? rules->table8 : nullptr;
                if (!tb8_) {
                    if (!ZZV_BLOCK_ALLOC(table_, 65536)) return ZZV_ERR_NO_MEMORY;
                    FillTable8(table_.get(), a_, t_);
                    tb8_ = table_.get();
                }
                if (!fixed8_ && !decided) fixed8_ = FixedRule8(a_, t_, tb8_, fixed_);
            }
        }
        if (bits == 16 && !narrow16_) {
            if (rules && rules->fixed16 >= 0) {
                fixed16_ = rules->fixed16 == 1;
                fixed_ = rules->rule16;
            } else {
                fixed16_ = FixedRule16(a_, t_, fixed_);
            }
        }
        /* 8-bit gray-order samples worked as v << 8 (both low bytes 0) keep
           their 8-bit meaning: the 8-bit result, rounded at 8 bits, spread
           back as r << 8. So the same image gives the same pixels stored
           gray-order, with a gray palette, or read as 8-bit rows (the
           streamed pass); rounding at 16 bits and narrowing by >> 8 would
           truncate instead. */
        if (narrow16_) {
            if (!ZZV_BLOCK_ALLOC(table16_, 65536)) return ZZV_ERR_NO_MEMORY;
            for (int32_t o = 0; o < 256; ++o)
                for (int32_t b = 0; b < 256; ++b)
                    table16_[o * 256 + b] = static_cast<uint16_t>(Sharpen(o, b, a_, t_, t_, true, 255) << 8);
        }
        return 1;
    }

    /* Columns left ... left + n - 1 of row, in place. */
    void apply(uint8_t *row, uint8_t *blurRow, int32_t left, int32_t n) const {
        if (n <= 0) return;
        const int32_t comps = comps_;
        const double a = a_, t = t_;
        if (bits_ == 16 && !narrow16_) {
            uint16_t *o = reinterpret_cast<uint16_t *>(row) + left * comps;
            const uint16_t *b = reinterpret_cast<const uint16_t *>(blurRow) + left * comps;
            const double gate = t + 1;
            if (fixed16_) return zzv::RowKernels().sharpen16(o, b, n * comps, fixed_);
            for (int32_t i = 0; i < n * comps; ++i)
                o[i] = static_cast<uint16_t>(Sharpen(o[i], b[i], a, t, gate, false, 65535));
        } else if (bits_ == 16) {
            /* 8-bit gray worked as v << 8 through the 8-bit table; samples
               with low bits (16-bit data the kernel does not call gray) by
               the 8-bit threshold rule in 16-bit units, so that the caller's
               0 ... 255 keeps its meaning. */
            uint16_t *o = reinterpret_cast<uint16_t *>(row) + left * comps;
            const uint16_t *b = reinterpret_cast<const uint16_t *>(blurRow) + left * comps;
            const double t16 = t * 256;
            const uint16_t *tb = table16_.get();
            for (int32_t i = 0; i < n * comps; ++i)
                o[i] = ((o[i] | b[i]) & 255) == 0
                           ? tb[(o[i] & 0xFF00) | (b[i] >> 8)]
                           : static_cast<uint16_t>(Sharpen(o[i], b[i], a, t16, t16, true, 65535));
        } else if (luminance_) {
            RGB_YUV(row, yuv_.get(), scanSize_);
            RGB_YUV(blurRow, blurYuv_.get(), scanSize_);
            int16_t *o = yuv_.get() + 3 * left + 2;
            const int16_t *b = blurYuv_.get() + 3 * left + 2;
            const uint8_t *tb = tb8_;
            /* Y lies in 0 ... 255 on both rows. Only pixels whose Y changed go
               back through YUV_RGB: the round trip alone shifts saturated
               colours, and amount 0 or a flat area must leave the pixels as
               they are. */
            uint8_t *px = row + 3 * left;
            for (int32_t i = 0; i < n; ++i) {
                const int16_t y = static_cast<int16_t>(tb[(o[3 * i] & 255) * 256 + (b[3 * i] & 255)]);
                if (y == o[3 * i]) continue;
                o[3 * i] = y;
                YUV_RGB(px + 3 * i, o + 3 * i - 2, 3);
            }
        } else {
            uint8_t *o = row + left * comps;
            const uint8_t *b = blurRow + left * comps;
            const uint8_t *tb = tb8_;
            if (fixed8_) return zzv::RowKernels().sharpen8(o, b, n * comps, fixed_);
            for (int32_t i = 0; i < n * comps; ++i) o[i] = tb[o[i] * 256 + b[i]];
        }
    }

private:
    int32_t bits_ = 8, comps_ = 1, scanSize_ = 0;
    bool luminance_ = false, narrow16_ = false;
    /* Sharpen in integers (the row kernels), checked to give its values. */
    bool fixed8_ = false, fixed16_ = false;
    zzv::SharpenFixed fixed_;
    double a_ = 0, t_ = 0;
    const uint8_t *tb8_ = nullptr;
    zzv::KrnBlock<uint8_t> table_;
    zzv::KrnBlock<uint16_t> table16_;
    zzv::KrnBlock<int16_t> yuv_, blurYuv_;
};

int32_t SharpenRows(BitmapHandle *bitmap, BitmapHandle *blurred, int32_t amount, int32_t threshold, int32_t colourMode,
                    int32_t progress, const SharpenRules *rules);

/* Without a status callback nobody sees the progress of the three passes
   (blur along the rows, blur down the columns, sharpening), so on a bitmap
   stored as it is worked the Gaussian blur and the sharpening run as one
   pass down the rows: each row is read once and row-filtered into a ring,
   and is written sharpened as soon as the rows below it that its blur needs
   have been read. The arithmetic is that of the passes, without the copy of
   the bitmap and with a few rows of working set instead of three trips
   through the whole bitmap. A band of the pool runs it with a callback too:
   the pool turns what a band reports into the progress of the whole call,
   so `report` (the band's progress flag) reports 0 ... 100 over its rows.
   A band (own rows [ownTop, ownBottom) of its copy, ownTop >= 0) blurs and
   sharpens only its own rows: the overlap rows are only row-filtered into
   the windows of its edge rows, and the paste takes the own rows only.
   A direct band (`direct` not null, bitmap its view of the pool's bitmap,
   own rows [ownTop, ownBottom) of it) reads the rows its own rows need where
   the bitmap stores them, edges as the bitmap's, and writes only its own
   rows, into its private rows. Returns 0 for a bitmap it does not take. */
int32_t StreamedWorker(BitmapHandle *bitmap, int32_t amount, int32_t radius, int32_t threshold, int32_t colourMode,
                       bool banded, bool report, const SharpenRules *rules, int32_t ownTop, int32_t ownBottom,
                       const zzv::BandTask *direct = nullptr) {
    void *user = nullptr;
    if (bitmap->Orientation != 1 || bitmap->LUT || (bitmap->Flags & ZZV_FLAG_SIGNED) || bitmap->Width < 1 ||
        bitmap->Height < 1 || (!banded && KrnGetStatusCallback(&user)) || DisBitmapHasRgn(bitmap))
        return 0;
    /* Formats the passes work as they are (12-bit data is widened first). */
    const int32_t bpp = bitmap->BitsPerPixel, order = bitmap->ColorOrder;
    const bool gray = order == ZZV_ORDER_GRAY;
    const bool colour = order == ZZV_ORDER_BGR || order == ZZV_ORDER_RGB;
    if (!(((bpp == 8 || bpp == 16) && gray) || ((bpp == 24 || bpp == 48) && colour))) return 0;
    /* 8-bit gray order is read as the 8-bit values it is (the blur's rule,
       and the sharpening's). Out of memory is the call's failure, as in the
       staged passes; any other refusal is left to them to report. */
    zzv::Work work;
    const int32_t init = work.open(bitmap, zzv::GaussianRowFlags(bitmap));
    if (init == ZZV_ERR_NO_MEMORY) return init;
    if (init != 1) return 0;
    const int32_t bits = work.bitsPerComponent();
    const int32_t comps = work.components() == 1 ? 1 : 3;
    if (!zzv::RoundTripsRows(work.context())) return 0;
    if (ownTop >= 0) work.keepRows(ownTop, ownBottom);
    if (direct && !work.putRowsInto(direct->rows, direct->rowBytes, direct->startRow)) return 0;
    zzv::GaussianPasses blur;
    int32_t r = blur.openStream(work, radius, colourMode == 2 && bits == 8 && comps == 3);
    if (r == ZZV_ERR_INVALID_BITMAP) return 0;
    if (r != 1) return r;
    RowSharpener sharpener;
    if ((r = sharpener.open(bitmap, bits, comps, work.scanSize(), amount, threshold, colourMode, rules)) != 1) return r;
    /* Each slot: the row as read, kept until it is sharpened, then the
       blur's row-filtered row. */
    const uint32_t stride = zzv::ScanSlotBytes(work);
    const uint32_t half = static_cast<uint32_t>(blur.half());
    zzv::RowWindow<uint8_t> window;
    if ((r = window.open(work, half, half, stride + blur.slotBytes())) != 1) return r;
    uint8_t *blurred = work.scan<uint8_t>();
    /* No region here: the work's rows are the clip's, or the band's own. */
    if (report && (r = work.progress(0, 100)) != 1) return r;
    r = zzv::EachWindowRow(
        work, window, [&](uint8_t *slot, int32_t) { blur.add(slot, slot + stride); },
        [&](int32_t y) {
            blur.take(window, stride, y, blurred);
            sharpener.apply(window.slot(y), blurred, 0, bitmap->Width);
            return work.put(window.slot(y), y, nullptr, 0, report);
        });
    return work.finish(r);
}

/* banded: the bitmap is a band of the pool, whose own rows are [ownTop,
   ownBottom) (see StreamedWorker); rules: the shared rules or null (see
   RowSharpener). */
int32_t Worker(BitmapHandle *bitmap, int32_t amount, int32_t radius, int32_t threshold, int32_t colourMode,
               int32_t progress, int32_t blurKind, bool banded, const SharpenRules *rules, int32_t ownTop = -1,
               int32_t ownBottom = -1) {
    int32_t r = CheckArguments(bitmap, amount, radius, threshold, colourMode);
    if (r != 1) return r;
    if (blurKind != 0 && (r = StreamedWorker(bitmap, amount, radius, threshold, colourMode, banded,
                                             banded && progress == 1, rules, ownTop, ownBottom)) != 0)
        return r;

    Copy copy;
    if (!copy.allocate()) return ZZV_ERR_NO_MEMORY;
    {
        /* A failed copy (out of memory) is reported as such, not as the -2
           the blur would give for a copy without pixels. */
        zzv::StatusSuspended quiet;
        KrnInitBitmap(copy.get(), ZZV_BITMAP_SIZE, 0, 0, 0);
        if ((r = KrnCopyBitmapHandle(copy.get(), bitmap, ZZV_BITMAP_SIZE)) != 1) return r;
    }
    if (blurKind == 0) {
        /* The average filter reports 0 ... 100 on its own, which would run
           backwards into the 51 ... 100 of the sharpening pass. */
        zzv::StatusSuspended quiet;
        r = V_IntAverageFilterBitmap(copy.get(), static_cast<uint32_t>(radius));
    } else {
        r = GaussianFilterBitmap(copy.get(), radius, static_cast<uint32_t>(colourMode), 2);
    }
    if (r != 1) return r;

    /* A bitmap stored otherwise is sharpened in a top-left copy, so that a
       failure (turning back needs memory too) never leaves it turned. */
    zzv::TopLeftView topLeft;
    if ((r = topLeft.open(bitmap)) != 1) return r;
    if (copy.get()->Orientation != 1 && (r = KrnChangeViewPerspective(nullptr, copy.get(), ZZV_BITMAP_SIZE, 1, 0)) != 1)
        return r;
    r = SharpenRows(topLeft.view(), copy.get(), amount, threshold, colourMode, progress, rules);
    if (r != 1) return r;
    return topLeft.commit();
}

/* The sharpening pass over the rows, both bitmaps in the top-left view. */
int32_t SharpenRows(BitmapHandle *bitmap, BitmapHandle *blurred, int32_t amount, int32_t threshold, int32_t colourMode,
                    int32_t progress, const SharpenRules *rules) {
    zzv::Work work, blur;
    const int32_t rb = work.open(bitmap, IP_WHOLE_RUNS);
    const int32_t rc = blur.open(blurred, IP_WHOLE_RUNS);
    if (rb != 1) return rb;
    if (rc != 1) return rc;
    const int32_t bits = work.bitsPerComponent();
    const int32_t comps = work.components() == 1 ? 1 : 3;
    const int32_t scanSize = work.scanSize();
    /* Both rows are read in one format: a blurred copy that came out in
       another one (a descriptor the blur treated differently) is refused
       rather than read past its row buffer. */
    if (blur->WorkingBits != work->WorkingBits || blur.scanSize() != scanSize) return ZZV_ERR_FORMAT;
    uint8_t *blurRow = nullptr;
    if (!work.scan<uint8_t>() || !(blurRow = blur.scan<uint8_t>())) return ZZV_ERR_NO_MEMORY;
    RowSharpener sharpener;
    int32_t r = sharpener.open(bitmap, bits, comps, scanSize, amount, threshold, colourMode, rules);
    if (r != 1 || (r = work.progress(51, 100)) != 1) return r;
    const int32_t left = work.rect().left, n = work.width();
    zzv::WalkOptions walk;
    walk.report = progress == 1;
    r = zzv::EachRow<uint8_t>(
        work,
        [&](zzv::RowSpan<uint8_t> &row) {
            const int32_t g = blur.get(blurRow, row.y);
            if (g == 1) sharpener.apply(row.samples, blurRow, left, n);
            return g;
        },
        walk);
    return work.finish(r);
}

/* Rows a band needs beyond its own on each side, doubled (the pool adds
   (overlap + 1) / 2 rows). The radius covers the average window; the
   Gaussian mask reaches trunc(radius / 5 + 2.5) rows, more than
   (radius + 1) / 2 for radii below 5, and a band copy that stops short of
   it would blur its edge rows against repeated rows instead of their
   neighbours. */
int32_t BandOverlap(const Parameters &p) {
    if (p.blurKind == 0) return p.radius;
    const int32_t reach = static_cast<int32_t>(3 * (((p.radius / 10.0 + 1) * 2 + 0.5) / 3));
    return reach * 2 > p.radius ? reach * 2 : p.radius;
}

uint32_t ZZV_CALL BandWorker(void *context) {
    zzv::BandTask *task = static_cast<zzv::BandTask *>(context);
    const Parameters *p = static_cast<const Parameters *>(task->parameters);
    return zzv::RunBand(task, [&] {
        if (task->direct) {
            int32_t r = p->blurKind == 0
                            ? 0
                            : StreamedWorker(&task->view, p->amount, p->radius, p->threshold, p->colourMode, true,
                                             task->progress == 1, p->rules, task->startRow, task->endRow, task);
            if (r != 0) return r;
            /* The staged passes work on a copy of the band. */
            if ((r = zzv::LoadBandCopy(task)) != 1) return r;
        }
        return Worker(&task->band, p->amount, p->radius, p->threshold, p->colourMode, task->progress, p->blurKind, true,
                      p->rules, task->bandOffset, task->bandEnd);
    });
}

}  // namespace

ZZV_API(int32_t) V_IntUnsharpMaskBitmap(BitmapHandle *bitmap, int32_t amount, int32_t radius, int32_t threshold,
                                        int32_t colourMode, uint32_t flags) {
    /* Bad arguments are refused before a signed bitmap is converted. */
    int32_t r = CheckArguments(bitmap, amount, radius, threshold, colourMode);
    if (r != 1) return r;
    Parameters p = {amount, radius, threshold, colourMode, static_cast<int32_t>(flags & 15), nullptr};
    return zzv::WithUnsignedData(bitmap, [&] {
        const int64_t pixels = int64_t{bitmap->Width} * bitmap->Height;
        if (pixels > kBandPixels && !DisBitmapHasRgn(bitmap) && (flags & 0xF0) == 0) {
            /* The bands share one table and one check of the integer rules
               rather than each making its own. */
            zzv::KrnBlock<uint8_t> table8;
            SharpenRules rules;
            const int32_t bpp = bitmap->BitsPerPixel;
            const double a = amount / 100.0;
            if (bpp <= 8 || bpp == 24 || bpp == 32) {
                rules.fixed8 = FixedRule8(a, threshold, nullptr, rules.rule8) ? 1 : 0;
                if (rules.fixed8 == 0 || colourMode == 2) {
                    if (!ZZV_BLOCK_ALLOC(table8, 65536)) return ZZV_ERR_NO_MEMORY;
                    FillTable8(table8.get(), a, threshold);
                    rules.table8 = table8.get();
                    if (rules.fixed8 == 0) rules.fixed8 = FixedRule8(a, threshold, rules.table8, rules.rule8) ? 1 : 0;
                }
            }
            if (WideThreshold(bitmap)) rules.fixed16 = FixedRule16(a, threshold, rules.rule16) ? 1 : 0;
            p.rules = &rules;
            return zzv::RunInBands(bitmap, &p, BandOverlap(p), BandWorker, zzv::kBandRowsPerOverlap, true);
        }
        return Worker(bitmap, p.amount, p.radius, p.threshold, p.colourMode, 1, p.blurKind, false, nullptr);
    });
}

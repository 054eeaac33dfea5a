/* Motion blur: the truncated mean of the pixels on a short line through
   every pixel. Lines along the axes are running sums (along each row, or
   down the columns through a ring of rows), so their cost does not depend
   on the length; other angles rasterise the line into a list of cells and
   sum the shifted rows of a ring (cells beyond the bitmap merged, so that
   the cost is bounded by the bitmap, not the length). */
#define ZZV_MODULE "motionblur_utl"
#include "imgproc_walk.h"

#include <math.h>

#include <algorithm>
#include <type_traits>

#include "zuzivozod/window_effects.h"

namespace {

/* Longer lines are refused, as windows above 2^24 are elsewhere. */
constexpr uint32_t kMaxDimension = 1u << 24;

/* A window of offsets lo ... hi (lo <= hi) along one axis. */
struct Span {
    int64_t lo, hi;
    uint64_t count() const { return static_cast<uint64_t>(hi - lo + 1); }
};

/* The truncated quotient by a fixed count, exact for either sum width. */
struct Divide32 {
    zzv::Divider d;
    uint32_t operator()(uint32_t s) const { return d(s); }
};
/* Sums below 2^31: one multiply-high. */
struct Divide31 {
    zzv::Divider d;
    uint32_t operator()(uint32_t s) const { return d.below31(s); }
};
struct Divide64 {
    uint64_t d;
    uint64_t operator()(uint64_t s) const { return s / d; }
};

/* out[k] = divide(sums[k]) for k < n; sums below 2^31 through the row
   kernels. */
template <class T, class S, class Div>
void Quotients(const S *sums, uint32_t n, const Div &divide, T *out) {
    for (uint32_t k = 0; k < n; ++k) out[k] = static_cast<T>(divide(sums[k]));
}
template <class T>
void Quotients(const uint32_t *sums, uint32_t n, const Divide31 &divide, T *out) {
    const zzv::RowKernelTable &k = zzv::RowKernels();
    if (sizeof(T) == 1)
        k.quotients8(sums, nullptr, static_cast<int32_t>(n), divide.d, reinterpret_cast<uint8_t *>(out));
    else
        k.quotients16(sums, nullptr, static_cast<int32_t>(n), divide.d, reinterpret_cast<uint16_t *>(out));
}

/* Means along the rows: the window of column x is x + lo ... x + hi. The
   window sums of a row come from its prefix sums (edge pixels repeated);
   WindowSums takes windows around a column, so the row is addressed from a
   column shifted into the window. */
/* Lines no longer than the row with sums below 2^31: the row gathered with
   its edge pixels repeated, its running sums, and every window's mean from
   the difference of two in one SIMD pass. */
template <class T>
int32_t GatheredRowMeans(zzv::Work &work, const Span &span, const Divide31 &divide) {
    const int32_t width = work.bitmap()->Width, comps = work.components();
    const int32_t left = work.rect().left, rw = work.width();
    const uint32_t plane = static_cast<uint32_t>(rw) * static_cast<uint32_t>(comps);
    const uint32_t line = static_cast<uint32_t>(span.count());
    const uint32_t length = static_cast<uint32_t>(rw) + line - 1;
    /* Several 8-bit components: 16-bit running sums where the divisor has
       an exact 16-bit method for every window sum. */
    zzv::Divider d16 = divide.d;
    d16.range16 = 0;
    if (sizeof(T) == 1 && comps > 1 && line * 255 < 65536) d16.allow16(line * 255);
    const bool sums16 = d16.range16 != 0;
    zzv::KrnBlock<T> ext;
    zzv::KrnBlock<uint32_t> prefix;
    zzv::KrnBlock<uint16_t> prefix16;
    if (!ZZV_BLOCK_ALLOC(ext, length * comps) ||
        (sums16 ? !ZZV_BLOCK_ALLOC(prefix16, (length + 1) * comps) : !ZZV_BLOCK_ALLOC(prefix, (length + 1) * comps)))
        return ZZV_ERR_NO_MEMORY;
    int32_t r = work.progress(0, 100);
    if (r != ZZV_SUCCESS || work.empty()) return r;
    const zzv::RowKernelTable &k = zzv::RowKernels();
    const int32_t values = static_cast<int32_t>(length) * comps;
    const uint32_t *hi = sums16 ? nullptr : prefix.get() + static_cast<size_t>(line) * comps;
    return zzv::EachRow<T>(work, [&](zzv::RowSpan<T> &row) {
        zzv::GatherClamped(row.samples, width, comps, 0, comps, left + span.lo, static_cast<int32_t>(length),
                           ext.get());
        T *out = row.samples + static_cast<size_t>(left) * comps;
        if (sizeof(T) == 1 && comps == 1 && line * 255 < 65536) {
            k.boxMeans8(reinterpret_cast<const uint8_t *>(ext.get()), static_cast<int32_t>(plane),
                        static_cast<int32_t>(line), divide.d, reinterpret_cast<uint8_t *>(out));
        } else if (sizeof(T) == 1 && sums16) {
            const uint16_t *p = prefix16.get();
            k.prefixSums8to16(reinterpret_cast<const uint8_t *>(ext.get()), values, comps, prefix16.get());
            k.quotients16to8(p + static_cast<size_t>(line) * comps, p, static_cast<int32_t>(plane), d16,
                             reinterpret_cast<uint8_t *>(out));
        } else if (sizeof(T) == 1) {
            k.prefixSums8(reinterpret_cast<const uint8_t *>(ext.get()), values, comps, prefix.get());
            k.quotients8(hi, prefix.get(), static_cast<int32_t>(plane), divide.d, reinterpret_cast<uint8_t *>(out));
        } else {
            k.prefixSums16(reinterpret_cast<const uint16_t *>(ext.get()), values, comps, prefix.get());
            k.quotients16(hi, prefix.get(), static_cast<int32_t>(plane), divide.d, reinterpret_cast<uint16_t *>(out));
        }
        return ZZV_SUCCESS;
    });
}

template <class T, class S, class Div>
int32_t RowMeans(zzv::Work &work, const Span &span, const Div &divide) {
    if constexpr (std::is_same<Div, Divide31>::value)
        if (span.count() <= static_cast<uint64_t>(work.bitmap()->Width)) return GatheredRowMeans<T>(work, span, divide);
    const int32_t width = work.bitmap()->Width, comps = work.components();
    const int32_t left = work.rect().left, rw = work.width();
    const int64_t shift = span.hi < 0 ? span.hi : (span.lo > 0 ? span.lo : 0);
    const uint32_t plane = static_cast<uint32_t>(rw) * static_cast<uint32_t>(comps);
    zzv::KrnBlock<S> sums, prefix;
    if (!ZZV_BLOCK_ALLOC(sums, plane ? plane : 1) ||
        !ZZV_BLOCK_ALLOC(prefix, (static_cast<uint32_t>(width) + 1) * static_cast<uint32_t>(comps)))
        return ZZV_ERR_NO_MEMORY;
    int32_t r = work.progress(0, 100);
    if (r != ZZV_SUCCESS || work.empty()) return r;
    return zzv::EachRow<T>(work, [&](zzv::RowSpan<T> &row) {
        zzv::WindowSums<T, S>(row.samples, comps, width, static_cast<int32_t>(left + shift), rw,
                              static_cast<uint32_t>(shift - span.lo), static_cast<uint32_t>(span.hi - shift),
                              prefix.get(), sums.get());
        Quotients(sums.get(), plane, divide, row.samples + static_cast<size_t>(left) * comps);
        return ZZV_SUCCESS;
    });
}

template <class S>
void AddRow(S *__restrict sums, const S *__restrict row, S times, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) sums[k] += times * static_cast<S>(row[k]);
}
template <class T, class S>
void AddSamples(S *__restrict sums, const T *__restrict row, S times, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) sums[k] += times * static_cast<S>(row[k]);
}
/* One step down the columns and the result row in one pass. */
template <class T, class S, class Div>
void SlideDivideRow(T *__restrict out, S *__restrict sums, const T *__restrict entering, const T *__restrict leaving,
                    const Div &divide, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) {
        const S v = sums[k] + entering[k] - leaving[k];
        sums[k] = v;
        out[k] = static_cast<T>(divide(v));
    }
}

/* Means down the columns: the window of row y is y + lo ... y + hi, rows
   clamped. A ring keeps the window's rows and one more, so that the row
   leaving the window is still there when the entering one comes in. */
template <class T, class S, class Div>
int32_t ColumnMeans(zzv::Work &work, const Span &span, const Div &divide) {
    const int32_t comps = work.components();
    const int32_t left = work.rect().left, top = work.rect().top, rw = work.width();
    const uint32_t plane = static_cast<uint32_t>(rw) * static_cast<uint32_t>(comps);
    const uint32_t up = static_cast<uint32_t>(span.lo < 0 ? -span.lo : 0);
    const uint32_t down = static_cast<uint32_t>(span.hi > 0 ? span.hi : 0);
    zzv::RowWindow<T> window;
    zzv::KrnBlock<S> acc;
    int32_t r = window.open(work, up, down, static_cast<uint32_t>(work.samples() > 0 ? work.samples() : 1), 1);
    if (r != ZZV_SUCCESS) return r;
    if (!ZZV_BLOCK_ALLOC_ZEROED(acc, plane ? plane : 1)) return ZZV_ERR_NO_MEMORY;
    if ((r = work.progress(0, 100)) != ZZV_SUCCESS || work.empty()) return r;

    const size_t offset = static_cast<size_t>(left) * comps;
    const int64_t last = work.bitmap()->Height - 1;
    S *sums = acc.get();
    /* The first window: rows inside the bitmap once, the edge rows as often
       as the window reaches beyond them. */
    if ((r = window.template advance<T>(top)) != ZZV_SUCCESS) return r;
    const int64_t a = top + span.lo, b = top + span.hi;
    const int64_t below = std::max<int64_t>(0, std::min<int64_t>(b, -1) - a + 1);
    const int64_t above = std::max<int64_t>(0, b - std::max<int64_t>(a, last + 1) + 1);
    for (int64_t row = std::max<int64_t>(a, 0); row <= std::min<int64_t>(b, last); ++row)
        AddSamples(sums, window.slot(row) + offset, S{1}, plane);
    if (below) AddSamples(sums, window.slot(0) + offset, static_cast<S>(below), plane);
    if (above) AddSamples(sums, window.slot(last) + offset, static_cast<S>(above), plane);

    T *out = work.scan<T>() + offset;
    for (uint32_t k = 0; k < plane; ++k) out[k] = static_cast<T>(divide(sums[k]));
    for (int32_t y = top;;) {
        if ((r = work.put(work.scan<T>(), y)) != ZZV_SUCCESS) return r;
        if (++y == work.rect().bottom) return ZZV_SUCCESS;
        const int32_t leaving = window.clamp(int64_t{y} - 1 + span.lo);
        const int32_t entering = window.clamp(int64_t{y} + span.hi);
        if ((r = window.template advance<T>(y)) != ZZV_SUCCESS) return r;
        if (entering != leaving)
            SlideDivideRow(out, sums, window.slot(entering) + offset, window.slot(leaving) + offset, divide, plane);
        else
            for (uint32_t k = 0; k < plane; ++k) out[k] = static_cast<T>(divide(sums[k]));
    }
}

/* A cell of the line: row and column offsets from the pixel, and how many
   cells of the line it stands for. */
struct Cell {
    int32_t dy, dx;
    uint32_t weight;
};

/* The line through the centre (h, h) of an L x L grid: the cells it marks,
   each once. Offsets beyond the bitmap's extent are cut to it (clamping
   makes them the same pixel), so that a line far longer than the bitmap
   keeps a few cells with weights: at most width + height + 1 on each side,
   since each side moves away monotonically. count is the number of marked
   cells. */
int32_t BuildLine(uint32_t length, int32_t angle, bool oneSided, int32_t width, int32_t height,
                  zzv::KrnBlock<Cell> &cells, uint32_t &used, uint64_t &count) {
    const int64_t h = length / 2;
    const uint64_t side = static_cast<uint64_t>(width) + static_cast<uint64_t>(height) + 1;
    const uint64_t capacity = 2 * (static_cast<uint64_t>(h) < side ? static_cast<uint64_t>(h) : side) + 1;
    if (!ZZV_BLOCK_ALLOC(cells, capacity)) return ZZV_ERR_NO_MEMORY;
    const double theta = angle * 3.1415926535 / 18000;
    double c = cos(theta), s = sin(theta);
    if (fabs(c) < 1e-5) c = 0;
    if (fabs(s) < 1e-5) s = 0;
    Cell *out = cells.get();
    uint32_t n = 0;
    out[n++] = Cell{0, 0, 1};
    count = 1;
    auto cut = [](int64_t v, int32_t extent) {
        const int64_t reach = extent > 1 ? extent - 1 : 0;
        return static_cast<int32_t>(v < -reach ? -reach : (v > reach ? reach : v));
    };
    /* Per side: the last grid cell marked (consecutive k may mark the same
       one) and the slot of its cut cell. */
    struct Last {
        int64_t dx = 0, dy = 0;
        int32_t slot = -1;
    } last[2];
    auto mark = [&](int which, int64_t dx, int64_t dy) {
        const int64_t col = h + dx, row = h + dy;
        if (col < 0 || col >= length || row < 0 || row >= length) return;
        Last &l = last[which];
        if (l.slot >= 0 && l.dx == dx && l.dy == dy) return;
        l.dx = dx;
        l.dy = dy;
        ++count;
        const int32_t cx = cut(dx, width), cy = cut(dy, height);
        if (l.slot >= 0 && out[l.slot].dx == cx && out[l.slot].dy == cy) {
            ++out[l.slot].weight;
            return;
        }
        l.slot = static_cast<int32_t>(n);
        out[n++] = Cell{cy, cx, 1};
    };
    for (int64_t k = 1; k <= h; ++k) {
        int64_t dx = static_cast<int64_t>(fabs(k * c) + 0.50001);
        int64_t dy = static_cast<int64_t>(fabs(k * s) + 0.50001);
        if (c < 0) dx = -dx;
        if (s < 0) dy = -dy;
        mark(0, dx, -dy); /* rows grow downwards, angles turn upwards */
        if (!oneSided) mark(1, -dx, dy);
    }
    used = n;
    return ZZV_SUCCESS;
}

template <class T, class S, class Div>
int32_t LineMeans(zzv::Work &work, uint32_t length, const Cell *cells, uint32_t used, const Div &divide) {
    const int32_t width = work.bitmap()->Width, comps = work.components();
    const int32_t left = work.rect().left, rw = work.width();
    const uint32_t plane = static_cast<uint32_t>(rw) * static_cast<uint32_t>(comps);
    const int64_t h = length / 2;
    zzv::RowWindow<T> window;
    zzv::KrnBlock<S> acc, ext;
    int32_t r = window.open(work, static_cast<uint32_t>(h), static_cast<uint32_t>(h),
                            static_cast<uint32_t>(work.samples() > 0 ? work.samples() : 1));
    if (r != ZZV_SUCCESS) return r;
    if (!ZZV_BLOCK_ALLOC(acc, plane ? plane : 1) || !ZZV_BLOCK_ALLOC(ext, plane ? plane : 1)) return ZZV_ERR_NO_MEMORY;
    if ((r = work.progress(0, 100)) != ZZV_SUCCESS || work.empty()) return r;
    T *out = work.scan<T>() + static_cast<size_t>(left) * comps;
    for (int32_t y = work.rect().top; y < work.rect().bottom; ++y) {
        if ((r = window.template advance<T>(y)) != ZZV_SUCCESS) return r;
        S *sums = acc.get();
        for (uint32_t k = 0; k < plane; ++k) sums[k] = 0;
        for (uint32_t i = 0; i < used; ++i) {
            const T *src = window.slot(int64_t{y} + cells[i].dy);
            zzv::GatherClamped(src, width, comps, 0, comps, int64_t{left} + cells[i].dx, rw, ext.get());
            AddRow(sums, ext.get(), static_cast<S>(cells[i].weight), plane);
        }
        Quotients(sums, plane, divide, out);
        if ((r = work.put(work.scan<T>(), y)) != ZZV_SUCCESS) return r;
    }
    return ZZV_SUCCESS;
}

enum class Path { Rows, Columns, Line };

/* Runs fn<T, S>(divide) with the narrowest sums that hold count samples. */
template <class T, class Fn>
int32_t WithSums(uint64_t count, Fn fn) {
    const uint64_t top = sizeof(T) == 2 ? 65535 : 255;
    if (count * top < (uint64_t{1} << 31))
        return fn(static_cast<uint32_t *>(nullptr), Divide31{zzv::Divider(static_cast<uint32_t>(count))});
    if (count * top < (uint64_t{1} << 32))
        return fn(static_cast<uint32_t *>(nullptr), Divide32{zzv::Divider(static_cast<uint32_t>(count))});
    return fn(static_cast<uint64_t *>(nullptr), Divide64{count});
}

int32_t MotionBlur(BitmapHandle *bitmap, Path path, const Span &span, uint32_t length, int32_t angle, bool oneSided) {
    zzv::Work work;
    int32_t r = work.open(bitmap, zzv::WindowFilterInitFlags(bitmap));
    if (r != ZZV_SUCCESS) return r;
    if (bitmap->Width < 1 || bitmap->Height < 1) return work.finish(ZZV_ERR_INVALID_BITMAP);
    const bool wide = work.bitsPerComponent() == 16;
    if (path != Path::Line) {
        auto run = [&](auto sample) {
            using T = decltype(sample);
            return WithSums<T>(span.count(), [&](auto *sum, const auto &divide) {
                using S = std::remove_pointer_t<decltype(sum)>;
                return path == Path::Rows ? RowMeans<T, S>(work, span, divide) : ColumnMeans<T, S>(work, span, divide);
            });
        };
        r = wide ? run(uint16_t{}) : run(uint8_t{});
        return work.finish(r);
    }
    zzv::KrnBlock<Cell> cells;
    uint32_t used = 0;
    uint64_t count = 0;
    if ((r = BuildLine(length, angle, oneSided, bitmap->Width, bitmap->Height, cells, used, count)) != ZZV_SUCCESS)
        return work.finish(r);
    /* A line of one cell is the pixel itself. */
    if (count < 2) return work.close(ZZV_SUCCESS);
    auto run = [&](auto sample) {
        using T = decltype(sample);
        return WithSums<T>(count, [&](auto *sum, const auto &divide) {
            using S = std::remove_pointer_t<decltype(sum)>;
            return LineMeans<T, S>(work, length, cells.get(), used, divide);
        });
    };
    r = wide ? run(uint16_t{}) : run(uint8_t{});
    /* The general path tells the kernel of the change as the axis path does. */
    return work.finish(r);
}

}  // namespace

ZZV_API(int32_t) V_IntMotionBlurBitmap(BitmapHandle *bitmap, uint32_t dimension, int32_t angle, int32_t oneSided) {
    if (!bitmap) return ZZV_ERR_INVALID_BITMAP;
    if (bitmap->StructSize != ZZV_BITMAP_SIZE && bitmap->StructSize != ZZV_BITMAP_SIZE_OLD) return ZZV_ERR_STRUCT_SIZE;
    if (bitmap->ColorOrder == ZZV_ORDER_GRAY && bitmap->BitsPerPixel == 32) return ZZV_ERR_GRAY32;
    if (bitmap->Flags & ZZV_FLAG_SIGNED) return ZZV_ERR_SIGNED;
    /* Nothing to blur; a cancel from the callback is still the caller's
       result, not a success. */
    if (dimension < 3) {
        /* Only for a bitmap the kernel vouches for, as the blurring path. */
        const int32_t r = zzv::CheckPixels(bitmap);
        return r != ZZV_SUCCESS ? r : V_NoProcessingNeeded();
    }
    if (angle < -36000 || angle > 36000 || dimension > kMaxDimension) return ZZV_ERR_PARAMETER;

    const bool one = oneSided != 0;
    const uint32_t length = one ? 2 * dimension : dimension; /* at most 2^25 */
    const int64_t before = (length - 1) / 2, half = length / 2;
    const Span both = {-before, half};
    Path path = Path::Line;
    Span span = both;
    switch (angle) {
    case 0:
    case 36000:
    case -36000:
        path = Path::Rows;
        if (one) span = {0, half}; /* the pixel and dimension pixels to its right */
        break;
    case 18000:
    case -18000:
        path = Path::Rows;
        if (one) span = {-before, -1}; /* dimension - 1 pixels to its left */
        break;
    /* Rows grow downwards and angles turn upwards: the one-sided vertical
       lines point the way of their angle, as the general path's lines of
       8999 and 27001 do. */
    case 9000:
    case -27000:
        path = Path::Columns;
        if (one) span = {-half, 0}; /* the pixel and dimension pixels above it */
        break;
    case 27000:
    case -9000:
        path = Path::Columns;
        if (one) span = {1, before}; /* dimension - 1 pixels below it */
        break;
    default: break;
    }
    zzv::TopLeftView view;
    int32_t r = view.open(bitmap);
    if (r != ZZV_SUCCESS) return r;
    r = MotionBlur(view.view(), path, span, length, angle, one);
    return r == ZZV_SUCCESS ? view.commit() : r;
}

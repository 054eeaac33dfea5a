/* The user filter: a caller's rectangular kernel with an anchor, a divisor
   and a bias, combined as a weighted sum, maximum or minimum. Each source
   row is read once into a ring; for every result row each kernel row's
   source row is gathered once with its edges repeated, and every kernel
   column adds (or folds) its shifted copy of it into an accumulator row. */
#define ZZV_MODULE "intusrflt"
#include "imgproc_walk.h"

#include <limits.h>

#include "convertunsignedtosigned_utl.h"
#include "zuzivozod/window_effects.h"

namespace {

/* Kernels of more cells are refused, as windows above 2^24 are elsewhere. */
constexpr uint64_t kMaxCells = uint64_t{1} << 24;

struct Kernel {
    int32_t width, height, cx, cy, divisor, bias, type;
    const int32_t *k; /* height rows of width coefficients */
    uint64_t sumAbs, maxAbs;
    bool uniform; /* one positive coefficient in every cell */
};

/* Record checks in their documented order; 1 when the kernel may be used. */
int32_t CheckKernel(const UserFilterKernel *u) {
    if (!u) return ZZV_ERR_NULL_POINTER;
    if (u->structSize != ZZV_USER_FILTER_SIZE) return ZZV_ERR_STRUCT_SIZE;
    if (u->width == 0 || u->height == 0 || u->width > kMaxCells || u->height > kMaxCells ||
        uint64_t{u->width} * u->height > kMaxCells)
        return ZZV_ERR_PARAMETER;
    if (u->centerX < 0 || static_cast<uint32_t>(u->centerX) >= u->width || u->centerY < 0 ||
        static_cast<uint32_t>(u->centerY) >= u->height)
        return ZZV_ERR_PARAMETER;
    if (u->divisor == 0 || u->type < ZZV_USER_FILTER_SUM || u->type > ZZV_USER_FILTER_MIN) return ZZV_ERR_PARAMETER;
    return ZZV_SUCCESS;
}

/* q = S / d + bias limited to 0 ... top; truncated towards zero, or (floor)
   rounded down, as the double-precision sum of 16-bit samples is: clamped
   first, then truncated. */
inline int64_t Finish(int64_t s, int64_t d, int64_t bias, int64_t top, bool floor) {
    int64_t q = s / d;
    if (floor && (s % d != 0) && ((s < 0) != (d < 0))) --q;
    q += bias;
    return q < 0 ? 0 : (q > top ? top : q);
}

/* Sums narrower than 2^31 divided through the exact multiply-high divider
   of |divisor|. */
struct NarrowFinish {
    zzv::Divider div;
    uint32_t d;
    bool negative, floor;
    int64_t bias, top;
    int64_t operator()(int32_t s) const {
        const uint32_t a = s < 0 ? 0u - static_cast<uint32_t>(s) : static_cast<uint32_t>(s);
        const uint32_t q = div(a);
        int64_t v = static_cast<int64_t>(q);
        if ((s < 0) != negative) {
            v = -v;
            if (floor && q * d != a) --v;
        }
        v += bias;
        return v < 0 ? 0 : (v > top ? top : v);
    }
};

/* One kernel row folded into the accumulator: acc[n] op= K x ext[n + shift]. */
template <class A>
void AddTimes(A *__restrict acc, const A *__restrict ext, A k, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) acc[i] += k * ext[i];
}
/* Weighted maximum: a value above stop ends the scan of its window. */
template <class A>
void FoldMax(A *__restrict acc, const A *__restrict ext, A k, A stop, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const A p = k * ext[i], m = acc[i];
        acc[i] = m > stop ? m : (p > m ? p : m);
    }
}
/* Weighted minimum: a value below 1 ends the scan. */
template <class A>
void FoldMin(A *__restrict acc, const A *__restrict ext, A k, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const A p = k * ext[i], m = acc[i];
        acc[i] = m < 1 ? m : (p < m ? p : m);
    }
}

template <class T, class A>
int32_t RunKernel(zzv::Work &work, const Kernel &kn) {
    const int32_t width = work.bitmap()->Width, comps = work.components();
    const int32_t left = work.rect().left, rw = work.width();
    const bool wide = sizeof(T) == 2;
    const int64_t top = wide ? 65535 : 255;
    const A stop = static_cast<A>(top * 100);
    const uint32_t plane = static_cast<uint32_t>(rw) * static_cast<uint32_t>(comps);
    const uint64_t extValues = (static_cast<uint64_t>(rw) + static_cast<uint32_t>(kn.width) - 1) * comps;
    if (extValues * sizeof(A) > 0x7FFFFFFFu) return ZZV_ERR_NO_MEMORY;

    zzv::RowWindow<T> window;
    zzv::KrnBlock<A> acc, ext;
    int32_t r = window.open(work, static_cast<uint32_t>(kn.cy), static_cast<uint32_t>(kn.height - 1 - kn.cy),
                            static_cast<uint32_t>(work.samples() > 0 ? work.samples() : 1));
    if (r != ZZV_SUCCESS) return r;
    if (!ZZV_BLOCK_ALLOC(acc, plane ? plane : 1) || !ZZV_BLOCK_ALLOC(ext, extValues ? extValues : 1))
        return ZZV_ERR_NO_MEMORY;
    if ((r = work.progress(0, 100)) != ZZV_SUCCESS || work.empty()) return r;

    const NarrowFinish narrow{
        zzv::Divider(kn.divisor < 0 ? 0u - static_cast<uint32_t>(kn.divisor) : static_cast<uint32_t>(kn.divisor)),
        kn.divisor < 0 ? 0u - static_cast<uint32_t>(kn.divisor) : static_cast<uint32_t>(kn.divisor),
        kn.divisor < 0,
        wide && kn.type == ZZV_USER_FILTER_SUM,
        kn.bias,
        top};
    const A start = kn.type == ZZV_USER_FILTER_MIN ? stop : 0;
    for (int32_t y = work.rect().top; y < work.rect().bottom; ++y) {
        if ((r = window.template advance<T>(y)) != ZZV_SUCCESS) return r;
        A *a = acc.get();
        for (uint32_t n = 0; n < plane; ++n) a[n] = start;
        for (int32_t i = 0; i < kn.height; ++i) {
            const T *src = window.slot(static_cast<int64_t>(y) - kn.cy + i);
            zzv::GatherClamped(src, width, comps, 0, comps, static_cast<int64_t>(left) - kn.cx, rw + kn.width - 1,
                               ext.get());
            const int32_t *krow = kn.k + static_cast<size_t>(i) * static_cast<uint32_t>(kn.width);
            for (int32_t j = 0; j < kn.width; ++j) {
                const A k = static_cast<A>(krow[j]);
                const A *e = ext.get() + static_cast<size_t>(j) * comps;
                if (kn.type == ZZV_USER_FILTER_SUM) {
                    if (k != 0) AddTimes(a, e, k, plane);
                } else if (kn.type == ZZV_USER_FILTER_MAX) {
                    FoldMax(a, e, k, stop, plane);
                } else {
                    FoldMin(a, e, k, plane);
                }
            }
        }
        T *out = work.scan<T>() + static_cast<size_t>(left) * comps;
        if (sizeof(A) == 4) {
            for (uint32_t n = 0; n < plane; ++n) out[n] = static_cast<T>(narrow(static_cast<int32_t>(a[n])));
        } else {
            const bool floor = wide && kn.type == ZZV_USER_FILTER_SUM;
            for (uint32_t n = 0; n < plane; ++n)
                out[n] = static_cast<T>(Finish(static_cast<int64_t>(a[n]), kn.divisor, kn.bias, top, floor));
        }
        if ((r = work.put(work.scan<T>(), y)) != ZZV_SUCCESS) return r;
    }
    return ZZV_SUCCESS;
}

/* Maximum and minimum with one positive coefficient k in every cell: k x p
   grows with p, so a window's weighted extreme is k x its extreme sample,
   and the extremes are separable (the kernel rows' column extremes, then
   the row's sliding window). A weighted maximum above stop is the first
   product above stop in scan order instead (the general path stops there):
   such windows are scanned as it does. */
template <class T, class A>
int32_t RunUniform(zzv::Work &work, const Kernel &kn) {
    const int32_t width = work.bitmap()->Width, comps = work.components();
    const int32_t left = work.rect().left, rw = work.width();
    const bool wide = sizeof(T) == 2, maximum = kn.type == ZZV_USER_FILTER_MAX;
    const int64_t top = wide ? 65535 : 255;
    const A stop = static_cast<A>(top * 100), k = static_cast<A>(kn.k[0]);
    const uint32_t plane = static_cast<uint32_t>(rw) * static_cast<uint32_t>(comps);
    const uint64_t values = (static_cast<uint64_t>(rw) + static_cast<uint32_t>(kn.width) - 1) * comps;
    const uint64_t samples = static_cast<uint64_t>(work.samples() > 0 ? work.samples() : 1);
    if (values * 4 * sizeof(T) > 0x7FFFFFFFu) return ZZV_ERR_NO_MEMORY;

    zzv::RowWindow<T> window;
    zzv::KrnBlock<T> column, line, lo, hi, scratch;
    int32_t r = window.open(work, static_cast<uint32_t>(kn.cy), static_cast<uint32_t>(kn.height - 1 - kn.cy),
                            static_cast<uint32_t>(samples));
    if (r != ZZV_SUCCESS) return r;
    const uint32_t v = static_cast<uint32_t>(values ? values : 1);
    if (!ZZV_BLOCK_ALLOC(column, samples) || !ZZV_BLOCK_ALLOC(line, v) || !ZZV_BLOCK_ALLOC(lo, v) ||
        !ZZV_BLOCK_ALLOC(hi, v) || !ZZV_BLOCK_ALLOC(scratch, 2 * v))
        return ZZV_ERR_NO_MEMORY;
    if ((r = work.progress(0, 100)) != ZZV_SUCCESS || work.empty()) return r;

    const uint32_t d = kn.divisor < 0 ? 0u - static_cast<uint32_t>(kn.divisor) : static_cast<uint32_t>(kn.divisor);
    const NarrowFinish narrow{zzv::Divider(d), d, kn.divisor < 0, false, kn.bias, top};
    auto finish = [&](A a) {
        return static_cast<T>(sizeof(A) == 4 ? narrow(static_cast<int32_t>(a))
                                             : Finish(static_cast<int64_t>(a), kn.divisor, kn.bias, top, false));
    };
    /* The columns the windows of the work's row reach. */
    const int64_t reachLeft = static_cast<int64_t>(left) - kn.cx;
    const int64_t reachRight = static_cast<int64_t>(left) + rw - 1 + (kn.width - 1 - kn.cx);
    const size_t from = static_cast<size_t>(reachLeft < 0 ? 0 : reachLeft) * comps;
    const size_t to = static_cast<size_t>(reachRight > width - 1 ? width : reachRight + 1) * comps;
    T *__restrict col = column.get();
    for (int32_t y = work.rect().top; y < work.rect().bottom; ++y) {
        if ((r = window.template advance<T>(y)) != ZZV_SUCCESS) return r;
        const int64_t firstRow = static_cast<int64_t>(y) - kn.cy;
        memcpy(col + from, window.slot(firstRow) + from, (to - from) * sizeof(T));
        for (int32_t i = 1; i < kn.height; ++i) {
            const T *__restrict src = window.slot(firstRow + i);
            if (maximum)
                for (size_t n = from; n < to; ++n) col[n] = src[n] > col[n] ? src[n] : col[n];
            else
                for (size_t n = from; n < to; ++n) col[n] = src[n] < col[n] ? src[n] : col[n];
        }
        zzv::GatherClamped(col, width, comps, 0, comps, reachLeft, rw + kn.width - 1, line.get());
        zzv::WindowExtremes(line.get(), rw, kn.width, comps, lo.get(), hi.get(), scratch.get());
        T *out = work.scan<T>() + static_cast<size_t>(left) * comps;
        if (!maximum) {
            const T *m = lo.get();
            for (uint32_t n = 0; n < plane; ++n) {
                const A a = k * static_cast<A>(m[n]);
                out[n] = finish(a < stop ? a : stop);
            }
        } else {
            const T *m = hi.get();
            for (uint32_t n = 0; n < plane; ++n) {
                A a = k * static_cast<A>(m[n]);
                if (a > stop) {
                    /* The first product above stop, in scan order. */
                    const int64_t x = static_cast<int64_t>(left) + n / comps - kn.cx;
                    const uint32_t c = n % comps;
                    bool found = false;
                    for (int32_t i = 0; i < kn.height && !found; ++i) {
                        const T *src = window.slot(firstRow + i);
                        for (int32_t j = 0; j < kn.width; ++j) {
                            const int64_t cx = x + j < 0 ? 0 : (x + j > width - 1 ? width - 1 : x + j);
                            const A p = k * static_cast<A>(src[static_cast<size_t>(cx) * comps + c]);
                            if (p > stop) {
                                a = p;
                                found = true;
                                break;
                            }
                        }
                    }
                }
                out[n] = finish(a);
            }
        }
        if ((r = work.put(work.scan<T>(), y)) != ZZV_SUCCESS) return r;
    }
    return ZZV_SUCCESS;
}

int32_t UserFilter(BitmapHandle *bitmap, const Kernel &kn) {
    zzv::Work work;
    int32_t r = work.open(bitmap, zzv::WindowFilterInitFlags(bitmap));
    if (r != ZZV_SUCCESS) return r;
    if (bitmap->Width < 1 || bitmap->Height < 1) return work.finish(ZZV_ERR_INVALID_BITMAP);
    const bool wide = work.bitsPerComponent() == 16;
    const uint64_t top = wide ? 65535 : 255;
    /* 32-bit accumulators while every partial sum (or product) and its
       negation fit; 64 bits beyond. */
    const uint64_t reach = kn.type == ZZV_USER_FILTER_SUM ? kn.sumAbs : kn.maxAbs;
    const bool narrow = reach * top < (uint64_t{1} << 31) && top * 100 < (uint64_t{1} << 31);
    if (kn.uniform && wide)
        r = narrow ? RunUniform<uint16_t, int32_t>(work, kn) : RunUniform<uint16_t, int64_t>(work, kn);
    else if (kn.uniform)
        r = narrow ? RunUniform<uint8_t, int32_t>(work, kn) : RunUniform<uint8_t, int64_t>(work, kn);
    else if (wide)
        r = narrow ? RunKernel<uint16_t, int32_t>(work, kn) : RunKernel<uint16_t, int64_t>(work, kn);
    else
        r = narrow ? RunKernel<uint8_t, int32_t>(work, kn) : RunKernel<uint8_t, int64_t>(work, kn);
    return work.finish(r);
}

}  // namespace

ZZV_API(int32_t) V_IntUserFilterBitmap(BitmapHandle *bitmap, const UserFilterKernel *kernel) {
    if (!bitmap) return ZZV_ERR_INVALID_BITMAP;
    if (bitmap->StructSize != ZZV_BITMAP_SIZE) return ZZV_ERR_STRUCT_SIZE;
    if (bitmap->ColorOrder == ZZV_ORDER_GRAY && bitmap->BitsPerPixel == 32) return ZZV_ERR_GRAY32;
    int32_t r = CheckKernel(kernel);
    if (r != ZZV_SUCCESS) return r;

    Kernel kn = {static_cast<int32_t>(kernel->width),
                 static_cast<int32_t>(kernel->height),
                 kernel->centerX,
                 kernel->centerY,
                 kernel->divisor,
                 kernel->bias,
                 kernel->type,
                 nullptr,
                 0,
                 0,
                 false};
    const uint32_t cells = kernel->width * kernel->height;
    zzv::KrnBlock<int32_t> coefficients;
    if (!ZZV_BLOCK_ALLOC(coefficients, cells)) return ZZV_ERR_NO_MEMORY;
    /* The coefficients run on past the record's one-element array. */
    const int32_t *given = &kernel->coefficients[0];
    for (uint32_t i = 0; i < cells; ++i) {
        const int32_t c = given[i];
        coefficients[i] = c;
        const uint64_t m = c < 0 ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(c)) : uint64_t(c);
        kn.sumAbs += m;
        if (m > kn.maxAbs) kn.maxAbs = m;
    }
    kn.k = coefficients.get();
    kn.uniform = kn.type != ZZV_USER_FILTER_SUM && coefficients[0] > 0;
    for (uint32_t i = 1; i < cells && kn.uniform; ++i) kn.uniform = coefficients[i] == coefficients[0];
    /* A weighted sum that could leave 64 bits on 16-bit samples would be
       computed wrapped: refused, whatever the depth (such kernels sum
       coefficient magnitudes beyond 2^47). */
    if (kn.type == ZZV_USER_FILTER_SUM && kn.sumAbs > static_cast<uint64_t>(INT64_MAX) / 65535u)
        return ZZV_ERR_PARAMETER;
    return zzv::WithUnsignedData(bitmap, [&] {
        zzv::TopLeftView view;
        int32_t v = view.open(bitmap);
        if (v != ZZV_SUCCESS) return v;
        v = UserFilter(view.view(), kn);
        return v == ZZV_SUCCESS ? view.commit() : v;
    });
}

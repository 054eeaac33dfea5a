/* The maximum and minimum filters. The N x N extreme is separable: every
   source row is reduced to its horizontal window extremes once, and each
   result row is the extreme of N such rows. The vertical pass and the
   horizontal pass of wide windows use running prefix and suffix extremes
   over blocks of N values (van Herk / Gil-Werman), narrower horizontal
   windows one pass of windows of 4, 16 or 32 pixels whose last step, over
   up to four of them, is taken in the vertical pass (windows up to 4 wide
   or high directly from the row or rows); the cost per value stays
   bounded whatever N.
   Repeated edge values do not change an extreme, so a window is cut to the
   part that lies inside the bitmap; for N larger than the bitmap this also
   bounds the buffers.
   Windows of 16 to 64 over rows of more than 2 KiB, where the rows are
   read and written where they are stored, go down the image in column
   strips, each with its own ring (RunRankStrips); the result is the
   same. */
#define ZZV_MODULE "rank_utl"
#include "rank_utl.h"

#include <string.h>

#include "convertunsignedtosigned_utl.h"
#include "imgproc_walk.h"
#include "row_kernels.h"

namespace zzv {

namespace {

struct MaxOp {
    static constexpr bool kMax = true;
    template <class T>
    static T apply(T a, T b) {
        return a > b ? a : b;
    }
};
struct MinOp {
    static constexpr bool kMax = false;
    template <class T>
    static T apply(T a, T b) {
        return a < b ? a : b;
    }
};

/* Whole-row steps through the row kernels: the extreme of up to eight
   rows. */
inline void Extreme(const uint8_t *const *src, int32_t taps, uint32_t n, bool maximum, uint8_t *out) {
    RowKernels().extremeOfRows8(src, taps, static_cast<int32_t>(n), maximum, out);
}
inline void Extreme(const uint16_t *const *src, int32_t taps, uint32_t n, bool maximum, uint16_t *out) {
    RowKernels().extremeOfRows16(src, taps, static_cast<int32_t>(n), maximum, out);
}
inline void RingExtremes(const uint8_t *const *src, int32_t taps, uint32_t n, bool maximum, bool first, uint8_t *row,
                         uint8_t *running, const uint8_t *suffix, uint8_t *out) {
    RowKernels().ringExtremes8(src, taps, static_cast<int32_t>(n), maximum, first, row, running, suffix, out);
}
inline void RingExtremes(const uint16_t *const *src, int32_t taps, uint32_t n, bool maximum, bool first, uint16_t *row,
                         uint16_t *running, const uint16_t *suffix, uint16_t *out) {
    RowKernels().ringExtremes16(src, taps, static_cast<int32_t>(n), maximum, first, row, running, suffix, out);
}
inline void SuffixExtremes(uint8_t *rows, int32_t pitch, int32_t count, uint32_t n, bool maximum) {
    RowKernels().suffixExtremes8(rows, pitch, count, static_cast<int32_t>(n), maximum);
}
inline void SuffixExtremes(uint16_t *rows, int32_t pitch, int32_t count, uint32_t n, bool maximum) {
    RowKernels().suffixExtremes16(rows, pitch, count, static_cast<int32_t>(n), maximum);
}
inline void SpanExtremes(const uint8_t *src, int32_t n, int32_t comps, int32_t span, bool maximum, uint8_t *out) {
    RowKernels().spanExtremes8(src, n, comps, span, maximum, out);
}
inline void SpanExtremes(const uint16_t *src, int32_t n, int32_t comps, int32_t span, bool maximum, uint16_t *out) {
    RowKernels().spanExtremes16(src, n, comps, span, maximum, out);
}
/* Up to these sides a window is the extreme of its rows (kDirectSide) or
   columns (kSpans) taken directly, in one pass; wider horizontal windows
   take their last step over up to kSpans shorter windows. */
constexpr int32_t kDirectSide = 4;
constexpr int32_t kSpans = 4;
/* Windows up to this wide are taken straight from the row's shifted
   values (extremeOfRows); wider spans through spanExtremes. */
constexpr int32_t kFirstSpan = 4;

/* Up to this window side the horizontal pass takes windows of a span
   (up to 32 pixels, then up to kSpans overlapping spans); beyond it the
   block prefix / suffix scans, whose cost does not depend on N at all.
   Either way the cost per value stays bounded. */
constexpr int32_t kDoublingSide = 64;

/* out[k * comps + c] = extreme of component c over src columns clamp(start
   + k ... start + k + side - 1), k < count, side <= kFirstSpan or a span
   of spanExtremes: the windows inside the row straight from it (k in [from,
   to)), the ones that reach beyond it from pixels gathered into edge (up
   to count + side - 1 of them). Spans use out past count * comps as
   scratch (up to count + side - 1 pixels). */
template <class T, class Op>
void DirectWindows(const T *src, int32_t comps, int32_t width, int32_t start, int32_t count, int32_t side, T *edge,
                   T *out) {
    const int32_t from = start < 0 ? (-start < count ? -start : count) : 0;
    int32_t to = width - (side - 1) - start;
    to = to > count ? count : (to < from ? from : to);
    auto direct = [&](const T *base, int32_t k0, int32_t k1) {
        if (k1 <= k0) return;
        if (side > kFirstSpan) return SpanExtremes(base, (k1 - k0) * comps, comps, side, Op::kMax, out + k0 * comps);
        const T *taps[kFirstSpan];
        for (int32_t j = 0; j < side; ++j) taps[j] = base + j * comps;
        Extreme(taps, side, static_cast<uint32_t>((k1 - k0) * comps), Op::kMax, out + k0 * comps);
    };
    if (from > 0) {
        GatherClamped(src, width, comps, 0, comps, start, from + side - 1, edge);
        direct(edge, 0, from);
    }
    if (to > from) direct(src + static_cast<ptrdiff_t>(start + from) * comps, from, to);
    if (count > to) {
        GatherClamped(src, width, comps, 0, comps, int64_t{start} + to, count - to + side - 1, edge);
        direct(edge, to, count);
    }
}

/* Rows are kept interleaved (comps values per pixel), so that every pass
   but the block scans runs over contiguous values.
   The horizontal window extremes but their last step: out[k * comps + c] =
   extreme of component c over src columns clamp(left + k - before ... left
   + k + after), for k < count, is the extreme of the returned taps (1 ...
   kSpans of them) at k * comps + c; narrow windows are made whole in out,
   then the one tap. ext and suf hold (count + before + after) * comps
   values. Kept out of line: inlined into the row stream, its 16-bit passes
   ran scalar. */
template <class T, class Op>
__attribute__((noinline)) int32_t RowExtremeTaps(const T *src, int32_t comps, int32_t width, int32_t left,
                                                 int32_t count, int32_t before, int32_t after, T *ext, T *suf, T *out,
                                                 const T **taps) {
    const int32_t side = before + after + 1;
    const int32_t length = count + side - 1;
    const int32_t start = left - before;
    if (side <= kSpans) {
        DirectWindows<T, Op>(src, comps, width, start, count, side, ext, out);
        taps[0] = out;
        return 1;
    }
    if (side <= kDoublingSide) {
        /* Windows of a span: of 16 or 32 pixels (spanExtremes: one pass,
           its doublings in registers), or below 16 of 4 straight from the
           row; then the last step over up to kSpans of them, the last
           overlapping. (Spans of 8 and two taps at N = 15 measured 9 %
           slower than four taps of 4.) */
        const int32_t span = side >= 32 ? 32 : (side >= 16 ? 16 : kFirstSpan);
        DirectWindows<T, Op>(src, comps, width, start, length - span + 1, span, ext, suf);
        const int32_t n = (side + span - 1) / span;
        for (int32_t j = 0; j + 1 < n; ++j) taps[j] = suf + j * span * comps;
        taps[n - 1] = suf + (side - span) * comps;
        return n;
    }
    /* Pixels left of the row repeat column 0, right of it the last one. */
    GatherClamped(src, width, comps, 0, comps, start, length, ext);
    for (int32_t b = 0; b < length; b += side) {
        const int32_t first = b * comps;
        const int32_t end = (b + side < length ? b + side : length) * comps;
        for (int32_t k = end - comps; k < end; ++k) suf[k] = ext[k];
        for (int32_t k = end - comps - 1; k >= first; --k) suf[k] = Op::apply(ext[k], suf[k + comps]);
        for (int32_t k = first + comps; k < end; ++k) ext[k] = Op::apply(ext[k - comps], ext[k]);
    }
    taps[0] = suf;
    taps[1] = ext + (side - 1) * comps;
    return 2;
}

/* The vertical pass over a ring of `side` row planes of up to `values`
   values. Stream element t (source row clamp(top - before + t)) is grouped
   into blocks of `side`: slot j of the ring holds element j of the current
   block as read, or, once the block is complete, the extreme of its
   elements j ... side - 1 (the suffix the next block's results need).
   Result row top + t - (side - 1) follows element t. */
template <class T, class Op>
class RankRing {
public:
    /* Columns left ... left + count - 1 of rows of `width` pixels, count <=
       maxCount. ZZV_ERR_NO_MEMORY when the buffers do not fit. */
    int32_t open(int32_t comps, int32_t width, int32_t side, int32_t hBefore, int32_t hAfter, int32_t maxCount,
                 const char *module) {
        comps_ = comps, width_ = width, side_ = side, hBefore_ = hBefore, hAfter_ = hAfter;
        const uint64_t planeValues = static_cast<uint64_t>(maxCount) * static_cast<uint32_t>(comps);
        if (planeValues * sizeof(T) > 0x7FFFFFFFu) return ZZV_ERR_NO_MEMORY;
        const uint32_t plane = static_cast<uint32_t>(planeValues);
        /* Ring slots and the prefix row on cache lines, the slots a line
           more than a row apart: a slot's stores and the next slot's loads
           at the same place then do not alias (4 KiB rows). */
        pitch_ = (plane + kLine - 1) / kLine * kLine + kLine;
        const uint64_t ringValues = static_cast<uint64_t>(pitch_) * static_cast<uint32_t>(side) + kLine;
        const uint64_t lineValues =
            (static_cast<uint64_t>(maxCount) + static_cast<uint32_t>(hBefore + hAfter + 1)) * comps;
        if (ringValues * sizeof(T) > 0x7FFFFFFFu || lineValues * sizeof(T) > 0x7FFFFFFFu) return ZZV_ERR_NO_MEMORY;
        /* An empty working rectangle still gets (one-value) buffers. */
        if (!ring_.allocate(static_cast<uint32_t>(ringValues), __LINE__, module) ||
            !prefix_.allocate(plane + kLine, __LINE__, module) ||
            !ext_.allocate(static_cast<uint32_t>(lineValues), __LINE__, module) ||
            !suf_.allocate(static_cast<uint32_t>(lineValues), __LINE__, module))
            return ZZV_ERR_NO_MEMORY;
        pre_ = OnLine(prefix_.get());
        ring0_ = OnLine(ring_.get());
        return ZZV_SUCCESS;
    }

    /* Element t of the stream (working null: the previous element's row
       again) over columns left ... left + count - 1; true when result row t
       - (side - 1) is in out (else out was scratch). */
    bool step(const T *working, int32_t t, int32_t left, int32_t count, T *out) {
        const uint32_t plane = static_cast<uint32_t>(count) * static_cast<uint32_t>(comps_);
        const int32_t side = side_;
        const int32_t j = t % side;
        T *s = slot(j);
        /* The horizontal extremes' last step is taken with the vertical one;
           a repeated row is the previous element, still unreduced: element j
           - 1 or the previous block's last. */
        const T *taps[kSpans];
        int32_t n = 1;
        if (working)
            n = RowExtremeTaps<T, Op>(working, comps_, width_, left, count, hBefore_, hAfter_, ext_.get(), suf_.get(),
                                      s, taps);
        else
            taps[0] = slot(j == 0 ? side - 1 : j - 1);
        const bool ready = t >= side - 1;
        if (side <= kDirectSide) {
            /* The ring holds the window's rows as they are. */
            if (n > 1 || taps[0] != s) Extreme(taps, n, plane, Op::kMax, s);
            if (!ready) return false;
            const T *rows[kDirectSide];
            for (int32_t i = 0; i < side; ++i) rows[i] = slot(i);
            Extreme(rows, side, plane, Op::kMax, out);
            return true;
        }
        /* Element j into the ring and into this block's prefix; the window
           is the previous block's suffix from j + 1 with that prefix (a
           window that is one whole block, the prefix). Before the first
           window the result row is scratch. */
        const T *suffix = ready && j + 1 < side ? slot(j + 1) : pre_;
        RingExtremes(taps, n, plane, Op::kMax, j == 0, s, pre_, suffix, out);
        if (j == side - 1) /* the block is complete: its suffixes */
            SuffixExtremes(slot(0), static_cast<int32_t>(pitch_), side, plane, Op::kMax);
        return ready;
    }

private:
    static constexpr uint32_t kLine = 64 / sizeof(T);
    static T *OnLine(T *p) {
        return reinterpret_cast<T *>((reinterpret_cast<uintptr_t>(p) + 63) & ~static_cast<uintptr_t>(63));
    }
    T *slot(int32_t j) const { return ring0_ + static_cast<size_t>(j) * pitch_; }

    int32_t comps_ = 1, width_ = 0, side_ = 1, hBefore_ = 0, hAfter_ = 0;
    uint32_t pitch_ = 0;
    KrnBlock<T> ring_, prefix_, ext_, suf_;
    T *pre_ = nullptr, *ring0_ = nullptr;
};

/* Wide windows are worked in column strips of about this many bytes, each
   down all rows, when the rows are read and written where they are stored:
   a strip's ring of planes then stays in the near caches while the image
   streams past (4096 x 4096 at N = 51: about a fifth faster than whole
   rows, whose ring is 51 rows). Narrower windows' rings are small anyway. */
constexpr uint32_t kStripBytes = 2048;
constexpr int32_t kStripMinSide = 16;
/* Strips are whole multiples of this many pixels (at least hBefore: a
   strip's results over the next strip's left margin are kept aside). */
constexpr int32_t kStripAlign = 64;

/* The strips: every source row read where it is stored, every result row
   written there, no status callback (nobody watches the progress) and no
   region. A strip's results for its last hBefore columns, which the next
   strip still reads as source, are kept aside (one run a work row) and
   written once the next strip has read that row. 0 when the strips do not
   apply (then the rows are streamed whole). */
template <class T, class Op>
int32_t RunRankStrips(Work &work, int32_t before, int32_t after, int32_t hBefore, int32_t hAfter, const char *module) {
    const int32_t side = before + after + 1, hSide = hBefore + hAfter + 1;
    const int32_t comps = work.components(), rw = work.width(), height = work.height();
    const int32_t left = work.rect().left, top = work.rect().top;
    if (side < kStripMinSide || hSide > kDoublingSide || work.empty() || hBefore > kStripAlign) return 0;
    const uint64_t rowBytes = static_cast<uint64_t>(rw) * static_cast<uint32_t>(comps) * sizeof(T);
    const uint64_t strips = (rowBytes + kStripBytes - 1) / kStripBytes;
    if (strips < 2) return 0;
    int32_t stripWidth = static_cast<int32_t>((static_cast<uint64_t>(rw) + strips - 1) / strips);
    stripWidth = (stripWidth + kStripAlign - 1) / kStripAlign * kStripAlign;
    if (stripWidth >= rw) return 0;
    void *user;
    if (KrnGetStatusCallback(&user) || DisBitmapHasRgn(work.bitmap())) return 0;
    const int32_t last = work.bitmap()->Height - 1;
    const int32_t firstRow = top - before < 0 ? 0 : top - before;
    const int32_t lastRow = top + height - 1 + after > last ? last : top + height - 1 + after;
    /* Stored rows lie a line apart: their addresses are taken once here,
       not per row and strip in the walk below. */
    uint8_t *const base = StoredRowToWrite(work, firstRow);
    const size_t pitch = static_cast<size_t>(work.bitmap()->BytesPerLine); /* > 0 where rows are stored */
    if (!base) return 0;
    for (int32_t y = firstRow; y <= lastRow; ++y)
        if (StoredRowToWrite(work, y) != base + static_cast<size_t>(y - firstRow) * pitch) return 0;

    RankRing<T, Op> ring;
    KrnBlock<T> aside, scratch;
    const size_t run = static_cast<size_t>(hBefore) * comps;
    const uint64_t asideValues = static_cast<uint64_t>(height) * run + 1;
    if (asideValues * sizeof(T) > 0x7FFFFFFFu) return ZZV_ERR_NO_MEMORY;
    int32_t r = ring.open(comps, work.bitmap()->Width, side, hBefore, hAfter, stripWidth, module);
    if (r != ZZV_SUCCESS) return r;
    if (!aside.allocate(static_cast<uint32_t>(asideValues), __LINE__, module) ||
        !scratch.allocate(static_cast<uint32_t>((stripWidth + hBefore) * comps), __LINE__, module))
        return ZZV_ERR_NO_MEMORY;
    if ((r = work.progress(0, 100)) != ZZV_SUCCESS) return r;
    auto row = [&](int32_t y) { return reinterpret_cast<T *>(base + static_cast<size_t>(y - firstRow) * pitch); };
    auto copy = [](T *to, const T *from, size_t values) { memcpy(to, from, values * sizeof(T)); };
    /* The next rows are fetched ahead: a strip's part of a row is too short
       for the hardware to stream it (measured: strips without it ran 1.5 to
       3 x slower than whole rows). */
    constexpr int32_t kAhead = 4;
    auto fetch = [](const T *p, size_t values) {
        const char *c = reinterpret_cast<const char *>(p);
        for (size_t k = 0; k < values * sizeof(T); k += 64) __builtin_prefetch(c + k);
        __builtin_prefetch(c + values * sizeof(T) - 1);
    };
    T *const keptSource = scratch.get() + static_cast<size_t>(stripWidth) * comps;
    const int32_t bottom = top + height;
    for (int32_t x = 0; x < rw; x += stripWidth) {
        const int32_t count = rw - x < stripWidth ? rw - x : stripWidth;
        const int32_t from = left + x;
        /* Results over the next strip's margin kept aside; the previous
           strip's put in. */
        const bool keep = x + count < rw;
        const bool restore = x > 0;
        const int32_t readFrom = from - hBefore < 0 ? 0 : from - hBefore;
        const size_t readValues = static_cast<size_t>(count + hBefore + hAfter) * comps;
        int32_t previous = -1;
        for (int32_t t = 0; t < height + before + after; ++t) {
            int32_t source = top - before + t;
            source = source < 0 ? 0 : (source > last ? last : source);
            const bool fresh = source != previous;
            previous = source;
            if (fresh) fetch(row(source + kAhead > last ? last : source + kAhead) + readFrom * comps, readValues);
            const int32_t y = top + t - (side - 1);
            if (y + kAhead >= top && y + kAhead < bottom) fetch(row(y + kAhead) + from * comps, count * comps);
            T *out = y >= top ? row(y) + static_cast<size_t>(from) * comps : scratch.get();
            /* The source under the last hBefore results, which the next
               strip reads, is put back after the results are written. */
            T *tail = out + static_cast<size_t>(count) * comps - run;
            if (keep && y >= top) copy(keptSource, tail, run);
            const bool ready = ring.step(fresh ? row(source) : nullptr, t, from, count, out);
            /* The previous strip's results left of this one, now that their
               source row is read. */
            if (restore && fresh && source >= top && source < bottom)
                copy(row(source) + static_cast<size_t>(from) * comps - run, aside.get() + (source - top) * run, run);
            if (ready && keep) {
                copy(aside.get() + (y - top) * run, tail, run);
                copy(tail, keptSource, run);
            }
        }
    }
    return ZZV_SUCCESS;
}

template <class T, class Op>
int32_t RunRank(Work &work, int32_t before, int32_t after, int32_t hBefore, int32_t hAfter, const char *module) {
    const int32_t r = RunRankStrips<T, Op>(work, before, after, hBefore, hAfter, module);
    if (r != 0) return r;
    const int32_t comps = work.components(), rw = work.width(), top = work.rect().top;
    const int32_t side = before + after + 1;
    RankRing<T, Op> ring;
    if (!work.scan<T>() || ring.open(comps, work.bitmap()->Width, side, hBefore, hAfter, rw, module) != ZZV_SUCCESS)
        return ZZV_ERR_NO_MEMORY;
    const int32_t p = work.progress(0, 100);
    if (p != ZZV_SUCCESS) return p;
    T *out = work.scan<T>() + static_cast<size_t>(work.rect().left) * comps;
    return StreamRows<T>(work, before, after, [&](const T *working, int32_t, int32_t t) {
        if (!ring.step(working, t, work.rect().left, rw, out)) return ZZV_SUCCESS;
        return work.put(work.scan<T>(), top + t - (side - 1));
    });
}

int32_t RankFilter(BitmapHandle *bitmap, uint32_t dimension, bool maximum, const char *module) {
    Work work;
    int32_t r = work.open(bitmap, WindowFilterInitFlags(bitmap));
    if (r != ZZV_SUCCESS) return r;
    if (bitmap->Width < 1 || bitmap->Height < 1) return work.finish(ZZV_ERR_INVALID_BITMAP);

    const uint32_t up = (dimension - 1) / 2, down = dimension / 2;
    const int32_t before = CutReach(up, bitmap->Height), after = CutReach(down, bitmap->Height);
    const int32_t hBefore = CutReach(up, bitmap->Width), hAfter = CutReach(down, bitmap->Width);
    if (work.bitsPerComponent() == 16)
        r = maximum ? RunRank<uint16_t, MaxOp>(work, before, after, hBefore, hAfter, module)
                    : RunRank<uint16_t, MinOp>(work, before, after, hBefore, hAfter, module);
    else
        r = maximum ? RunRank<uint8_t, MaxOp>(work, before, after, hBefore, hAfter, module)
                    : RunRank<uint8_t, MinOp>(work, before, after, hBefore, hAfter, module);
    return work.finish(r);
}

}  // namespace

int32_t RankFilterBitmap(BitmapHandle *bitmap, uint32_t dimension, bool maximum, const char *module) {
    /* Checked before the signed-data round trip, which a refused call must
       not make. */
    const int32_t r = CheckWindowFilter(bitmap, dimension);
    if (r != ZZV_SUCCESS) return r;
    return WithUnsignedData(bitmap, [&] { return RankFilter(bitmap, dimension, maximum, module); });
}

}  // namespace zzv

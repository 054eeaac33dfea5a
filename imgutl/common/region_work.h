/* ---- Region work (worker kit) ----
   What the region workers share: an owned GDI region handle, a progress
   record whose suspended callback always comes back, and a private 8-bit
   mask of a bitmap's region over a rectangle that is built from the
   region's rows and turned back into a region. The region workers compute
   on masks, so a caller's region changes only once, by one set call, when
   the result is complete.

   Each module defines ZZV_MODULE before including this header. */
#ifndef ZZV_REGION_WORK_H
#define ZZV_REGION_WORK_H

#include <string.h>

#include "imgproc_walk.h"
#include "win32.h"

namespace zzv {

/* A region handle the worker owns; deleted (and untracked) at the end. */
class OwnedRegion {
public:
    OwnedRegion() = default;
    explicit OwnedRegion(HRGN h) : h_(h) {}
    OwnedRegion(const OwnedRegion &) = delete;
    OwnedRegion &operator=(const OwnedRegion &) = delete;
    ~OwnedRegion() { reset(); }
    HRGN *out() {
        reset();
        return &h_;
    }
    HRGN get() const { return h_; }
    void reset(HRGN h = nullptr) {
        if (h_) {
            KrnTrackObject(kTrackRegion, h_);
            KrnDeleteObject(h_);
        }
        h_ = h;
    }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HRGN h_ = nullptr;
};

/* A 100-step progress record (V_InitStatus): the caller's callback is
   suspended between reports; the destructor puts it back on every path,
   also when a report failed or 100 was never reached. */
class StepProgress {
public:
    StepProgress() = default;
    StepProgress(const StepProgress &) = delete;
    StepProgress &operator=(const StepProgress &) = delete;
    ~StepProgress() {
        if (record_) KrnSwapStatusCallback(record_.get()->Callback, record_.get()->UserData, nullptr, nullptr);
    }
    /* -1 when the record cannot be allocated, else V_InitStatus's result. */
    int32_t open() {
        if (!ZZV_BLOCK_ALLOC_ZEROED(record_, 1)) return ZZV_ERR_NO_MEMORY;
        const int32_t r = V_InitStatus(record_.get());
        return r;
    }
    int32_t report(int32_t percent) { return V_UpdateStatus(record_.get(), percent); }

private:
    KrnBlock<StatusBlock> record_;
};

/* Cells of a w x h grid, or 0 when the grid is empty or its bytes (times
   `cellBytes`) would not fit a 31-bit block. */
inline uint32_t GridCells(int64_t w, int64_t h, uint32_t cellBytes = 1) {
    if (w <= 0 || h <= 0) return 0;
    const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    return n * cellBytes > 0x7FFFFFFFu ? 0 : static_cast<uint32_t>(n);
}

/* A private mask over the rectangle (left, top, width, height) in bitmap
   coordinates: one byte a pixel, 0 outside. */
class RegionMask {
public:
    RegionMask() = default;
    RegionMask(const RegionMask &) = delete;
    RegionMask &operator=(const RegionMask &) = delete;

    /* A cleared mask; -13 for a grid too large to address, -1 out of memory. */
    int32_t open(int32_t left, int32_t top, int32_t width, int32_t height) {
        const uint32_t cells = GridCells(width, height);
        if (!cells) return ZZV_ERR_PARAMETER;
        if (!ZZV_BLOCK_ALLOC_ZEROED(cells_, cells)) return ZZV_ERR_NO_MEMORY;
        left_ = left;
        top_ = top;
        width_ = width;
        height_ = height;
        return ZZV_SUCCESS;
    }
    /* Sets `value` at the pixels of the bitmap's region inside the mask. */
    int32_t addRegion(const BitmapHandle *b, uint8_t value = 1) {
        uint32_t most = 0;
        int32_t r = DisGetBitmapRgnMaxRowRuns(b, &most);
        if (r != ZZV_SUCCESS) return r;
        KrnBlock<uint32_t> runs;
        if (!ZZV_BLOCK_ALLOC(runs, most + 2)) return ZZV_ERR_NO_MEMORY;
        const int32_t first = top_ > 0 ? top_ : 0;
        const int64_t end = static_cast<int64_t>(top_) + height_;
        const int32_t last = static_cast<int32_t>(end < b->Height ? end : b->Height);
        for (int32_t y = first; y < last; ++y) {
            uint32_t count = 0;
            if ((r = DisGetBitmapRgnRow(b, y, runs.get(), &count)) != ZZV_SUCCESS) return r;
            uint8_t *cells = row(y - top_);
            for (uint32_t k = 0; k + 1 < count; k += 2) {
                int64_t a = static_cast<int32_t>(runs[k]) - static_cast<int64_t>(left_);
                int64_t e = static_cast<int32_t>(runs[k + 1]) - static_cast<int64_t>(left_);
                if (a < 0) a = 0;
                if (e > width_) e = width_;
                if (a < e) memset(cells + a, value, static_cast<size_t>(e - a));
            }
        }
        return ZZV_SUCCESS;
    }

    int32_t left() const { return left_; }
    int32_t top() const { return top_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    uint8_t *row(int32_t y) const { return cells_.get() + static_cast<size_t>(y) * static_cast<uint32_t>(width_); }
    uint8_t *cells() const { return cells_.get(); }
    uint32_t size() const { return static_cast<uint32_t>(width_) * static_cast<uint32_t>(height_); }
    /* Cell (x, y) in mask coordinates, 0 outside the mask. */
    uint8_t at(int64_t x, int64_t y) const {
        return x < 0 || y < 0 || x >= width_ || y >= height_ ? 0 : row(static_cast<int32_t>(y))[x];
    }

    /* Non-zero cells as a region in bitmap coordinates (null out of
       memory). An empty mask gives an empty region. */
    HRGN toRegion() const {
        uint64_t entries = 0;
        for (int32_t y = 0; y < height_; ++y) entries += RunEntries(row(y));
        if (entries * 4 > 0x7FFFFFFFu) return nullptr;
        KrnBlock<uint32_t> counts;
        KrnBlock<int32_t> runs;
        if (!ZZV_BLOCK_ALLOC(counts, height_) || !ZZV_BLOCK_ALLOC(runs, entries + 2)) return nullptr;
        int32_t *out = runs.get();
        for (int32_t y = 0; y < height_; ++y) {
            const uint8_t *cells = row(y);
            uint32_t n = 0;
            for (int32_t x = 0; x < width_;) {
                if (!cells[x]) {
                    ++x;
                    continue;
                }
                const int32_t start = x;
                while (x < width_ && cells[x]) ++x;
                *out++ = left_ + start;
                *out++ = left_ + x;
                n += 2;
            }
            counts[y] = n;
        }
        return W32_CreateRgnFromRuns(top_, height_, counts.get(), runs.get());
    }

private:
    uint32_t RunEntries(const uint8_t *cells) const {
        uint32_t n = 0;
        for (int32_t x = 0; x < width_; ++x)
            if (cells[x] && (x == 0 || !cells[x - 1])) n += 2;
        return n;
    }
    int32_t left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    KrnBlock<uint8_t> cells_;
};

/* City-block distances on a w x h grid of 32-bit cells, in place: cells
   holding 0 are the seeds, the others (initially kFar) become their
   distance to the nearest seed. With `edgeIsSeed`, the cells just outside
   the grid count as seeds (the distance to the outside of a region). Two
   raster passes; the grid's paths are monotone, so they are exact. */
constexpr uint32_t kFar = 0x7FFFFFFFu;
inline void CityBlockDistances(uint32_t *d, int32_t w, int32_t h, bool edgeIsSeed) {
    const uint32_t outside = edgeIsSeed ? 0 : kFar;
    for (int32_t y = 0; y < h; ++y) {
        uint32_t *row = d + static_cast<size_t>(y) * static_cast<uint32_t>(w);
        const uint32_t *up = y > 0 ? row - w : nullptr;
        for (int32_t x = 0; x < w; ++x) {
            uint32_t v = row[x];
            if (!v) continue;
            const uint32_t a = (up ? up[x] : outside), l = (x > 0 ? row[x - 1] : outside);
            const uint32_t m = (a < l ? a : l);
            if (m < kFar && m + 1 < v) v = m + 1;
            row[x] = v;
        }
    }
    for (int32_t y = h - 1; y >= 0; --y) {
        uint32_t *row = d + static_cast<size_t>(y) * static_cast<uint32_t>(w);
        const uint32_t *down = y + 1 < h ? row + w : nullptr;
        for (int32_t x = w - 1; x >= 0; --x) {
            uint32_t v = row[x];
            if (!v) continue;
            const uint32_t b = (down ? down[x] : outside), r = (x + 1 < w ? row[x + 1] : outside);
            const uint32_t m = (b < r ? b : r);
            if (m < kFar && m + 1 < v) v = m + 1;
            row[x] = v;
        }
    }
}

/* The caller's descriptor takes over the pixels and palette of `made`
   (which is consumed, its region freed); the caller's region object and
   the kernel field at offset 160 stay. Cannot fail: the new pixels are
   complete before the swap. */
void ReplacePixels(BitmapHandle *bitmap, BitmapHandle *made);

}  // namespace zzv

#endif
/* ---- end region work ---- */

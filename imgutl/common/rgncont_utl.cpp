/* Region contour points: the pixels of a region that have a direct
   neighbour outside it, all of them in raster order (mode 0) or a thinned
   boundary walked depth first from its top-left pixel (mode 1). The
   boundary is worked on private masks; the caller's region is touched only
   to map the boundary through a transform, and is put back on every path. */
#define ZZV_MODULE "rgncont_utl"
#include "region_work.h"

#include <initializer_list>

#include "zuzivozod/regions.h"

namespace {

using zzv::KrnBlock;
using zzv::RegionMask;

/* Walk order (dx, dy), y down: W, NW, N, NE, E, SE, S, SW. */
const int32_t kWalk[8][2] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}};

/* The boundary of `region` (a mask of the region's bounding box) into
   `boundary` (same rectangle): region cells with a 4-neighbour outside the
   region, the outside of the box included. */
void Boundary(const RegionMask &region, RegionMask &boundary) {
    for (int32_t y = 0; y < region.height(); ++y)
        for (int32_t x = 0; x < region.width(); ++x)
            boundary.row(y)[x] = region.row(y)[x] && !(region.at(x - 1, y) && region.at(x + 1, y) &&
                                                       region.at(x, y - 1) && region.at(x, y + 1));
}

/* The thinning cycles of the walk mode, on a grid with a clear border of
   one cell: cell (c, r) of g, 1 ... w, 1 ... h. Each pass sees its own
   clearings; the cycle repeats until it changes nothing. */
class ThinGrid {
public:
    ThinGrid(uint8_t *g, int32_t w, int32_t h) : g_(g), w_(w), h_(h), stride_(static_cast<size_t>(w) + 2) {}
    uint8_t &at(int32_t c, int32_t r) const { return g_[static_cast<size_t>(r) * stride_ + static_cast<size_t>(c)]; }
    void run() {
        for (bool changed = true; changed;) {
            changed = false;
            /* 1: rows down, columns right: left side clear, right set. */
            for (int32_t r = 1; r <= h_; ++r)
                for (int32_t c = 1; c <= w_; ++c)
                    changed |= clearIf(c, r, !at(c - 1, r) && !at(c - 1, r - 1) && !at(c - 1, r + 1) && at(c + 1, r));
            /* 2: rows down, columns left: right side clear, left set. */
            for (int32_t r = 1; r <= h_; ++r)
                for (int32_t c = w_; c >= 1; --c)
                    changed |= clearIf(c, r, !at(c + 1, r) && !at(c + 1, r - 1) && !at(c + 1, r + 1) && at(c - 1, r));
            /* 3: columns right, rows down: upper side clear, lower set. */
            for (int32_t c = 1; c <= w_; ++c)
                for (int32_t r = 1; r <= h_; ++r)
                    changed |= clearIf(c, r, !at(c, r - 1) && !at(c - 1, r - 1) && !at(c + 1, r - 1) && at(c, r + 1));
            /* 4: columns right, rows up: lower side clear, upper set. */
            for (int32_t c = 1; c <= w_; ++c)
                for (int32_t r = h_; r >= 1; --r)
                    changed |= clearIf(c, r, !at(c, r + 1) && !at(c - 1, r + 1) && !at(c + 1, r + 1) && at(c, r - 1));
            /* 5: columns right, rows up: fewer than two of eight set. */
            for (int32_t c = 1; c <= w_; ++c)
                for (int32_t r = h_; r >= 1; --r) {
                    int32_t n = 0;
                    for (const auto &d : kWalk) n += at(c + d[0], r + d[1]) != 0;
                    changed |= clearIf(c, r, n < 2);
                }
        }
    }

private:
    bool clearIf(int32_t c, int32_t r, bool condition) {
        uint8_t &v = at(c, r);
        if (!v || !condition) return false;
        v = 0;
        return true;
    }
    uint8_t *g_;
    int32_t w_, h_;
    size_t stride_;
};

/* Mode 1's thinning of `boundary` in place. */
int32_t ThinBoundary(RegionMask &boundary) {
    const int32_t w = boundary.width(), h = boundary.height();
    const uint32_t cells = zzv::GridCells(static_cast<int64_t>(w) + 2, static_cast<int64_t>(h) + 2);
    if (!cells) return ZZV_ERR_PARAMETER;
    KrnBlock<uint8_t> grid;
    if (!ZZV_BLOCK_ALLOC_ZEROED(grid, cells)) return ZZV_ERR_NO_MEMORY;
    ThinGrid thin(grid.get(), w, h);
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) thin.at(c + 1, r + 1) = boundary.row(r)[c];
    thin.run();
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) boundary.row(r)[c] = thin.at(c + 1, r + 1);
    return ZZV_SUCCESS;
}

/* The mask's non-zero cells cut to their bounding box (`out` empty, 2,
   when there is none). */
int32_t CutToBox(const RegionMask &m, RegionMask &out) {
    int32_t l = m.width(), t = m.height(), r = -1, b = -1;
    for (int32_t y = 0; y < m.height(); ++y)
        for (int32_t x = 0; x < m.width(); ++x)
            if (m.row(y)[x]) {
                l = x < l ? x : l;
                r = x > r ? x : r;
                t = y < t ? y : t;
                b = y;
            }
    if (r < 0) return 2;
    const int32_t res = out.open(m.left() + l, m.top() + t, r - l + 1, b - t + 1);
    if (res != ZZV_SUCCESS) return res;
    for (int32_t y = t; y <= b; ++y) memcpy(out.row(y - t), m.row(y) + l, static_cast<size_t>(r - l + 1));
    return ZZV_SUCCESS;
}

/* Maps the boundary through the caller's transform: set on the bitmap
   through it (moved, cut to the bitmap) and read back as a mask of the
   bitmap. The caller's region is put back by `saved`. */
int32_t Transformed(BitmapHandle *bitmap, const DisRgnTransform *transform, const RegionMask &boundary,
                    RegionMask &out) {
    zzv::RegionSaved saved;
    int32_t r = saved.save(bitmap);
    if (r != ZZV_SUCCESS) return r;
    zzv::OwnedRegion h(boundary.toRegion());
    if (!h) return ZZV_ERR_NO_MEMORY;
    if ((r = DisSetBitmapRgnHandle(bitmap, transform, h.get(), 1)) != ZZV_SUCCESS) return r;
    if (!DisBitmapHasRgn(bitmap)) return 2;
    RegionMask whole;
    if ((r = whole.open(0, 0, bitmap->Width, bitmap->Height)) != ZZV_SUCCESS) return r;
    if ((r = whole.addRegion(bitmap)) != ZZV_SUCCESS) return r;
    DisFreeBitmapRgn(bitmap);
    return CutToBox(whole, out);
}

/* Points reported as the boundary's rows go by. */
class RowProgress {
public:
    RowProgress(zzv::StepProgress &p, int32_t height) : p_(p), height_(height) {}
    int32_t row(int32_t i) {
        if (i <= 0) return ZZV_SUCCESS;
        const int32_t v = height_ ? static_cast<int32_t>(25 + (74 * static_cast<int64_t>(i)) / height_) : 74;
        if (v == last_) return ZZV_SUCCESS;
        last_ = v;
        return p_.report(v);
    }

private:
    zzv::StepProgress &p_;
    int32_t height_;
    int32_t last_ = 25;
};

int32_t RasterPoints(const RegionMask &m, ZzvRgnPoint *points, zzv::StepProgress &progress) {
    RowProgress rows(progress, m.height());
    uint32_t n = 0;
    for (int32_t y = 0; y < m.height(); ++y) {
        const uint8_t *cells = m.row(y);
        for (int32_t x = 0; x < m.width(); ++x)
            if (cells[x]) points[n++] = ZzvRgnPoint{m.left() + x, m.top() + y};
        const int32_t r = rows.row(y);
        if (r != ZZV_SUCCESS) return r;
    }
    return ZZV_SUCCESS;
}

/* The depth-first walk from the first pixel of the top row; `n` receives
   the points appended. Cells: 0 not seen, 1 queued, 3 visited. */
int32_t WalkPoints(const RegionMask &m, ZzvRgnPoint *points, uint32_t *n) {
    const int32_t w = m.width(), h = m.height();
    KrnBlock<uint8_t> seen;
    if (!ZZV_BLOCK_ALLOC_ZEROED(seen, m.size())) return ZZV_ERR_NO_MEMORY;
    /* Every cell is queued at most once and pushed back once. */
    const uint64_t most = 2ull * m.size() + 1;
    if (most * sizeof(ZzvRgnPoint) > 0x7FFFFFFFu) return ZZV_ERR_PARAMETER;
    KrnBlock<ZzvRgnPoint> stack;
    if (!ZZV_BLOCK_ALLOC(stack, most)) return ZZV_ERR_NO_MEMORY;
    uint32_t top = 0, count = 0;
    auto cell = [&](int32_t x, int32_t y) -> uint8_t & {
        return seen[static_cast<size_t>(y) * static_cast<uint32_t>(w) + static_cast<uint32_t>(x)];
    };
    auto pushNeighbours = [&](int32_t x, int32_t y) {
        for (const auto &d : kWalk) {
            const int32_t nx = x + d[0], ny = y + d[1];
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || cell(nx, ny)) continue;
            cell(nx, ny) = 1;
            stack[top++] = ZzvRgnPoint{nx, ny};
        }
    };
    int32_t sx = 0;
    while (!m.row(0)[sx]) ++sx; /* the box's top row has a boundary cell */
    cell(sx, 0) = 3;
    points[count++] = ZzvRgnPoint{m.left() + sx, m.top()};
    pushNeighbours(sx, 0);
    while (top) {
        const ZzvRgnPoint p = stack[--top];
        if (cell(p.x, p.y) == 3) continue;
        cell(p.x, p.y) = 3;
        if (!m.row(p.y)[p.x]) continue;
        points[count++] = ZzvRgnPoint{m.left() + p.x, m.top() + p.y};
        stack[top++] = p;
        pushNeighbours(p.x, p.y);
    }
    *n = count;
    return ZZV_SUCCESS;
}

int32_t ContourPoints(BitmapHandle *bitmap, const DisRgnTransform *transform, ZzvRgnPoint **points, uint32_t *count,
                      uint32_t mode) {
    if (!zzv::RegionFitsDescriptor(bitmap)) return ZZV_ERR_INVALID_BITMAP;
    zzv::StepProgress progress;
    RegionMask region, boundary, mapped;
    int32_t r;
    {
        /* The boundary is built with the status callback suspended. */
        zzv::StatusSuspended quiet;
        RECT box;
        if ((r = zzv::RegionBounds(bitmap, &box)) != ZZV_SUCCESS) return r;
        const int32_t w = box.right - box.left, h = box.bottom - box.top;
        if ((r = region.open(box.left, box.top, w, h)) != ZZV_SUCCESS) return r;
        if ((r = region.addRegion(bitmap)) != ZZV_SUCCESS) return r;
        if ((r = boundary.open(box.left, box.top, w, h)) != ZZV_SUCCESS) return r;
        Boundary(region, boundary);
        if (mode == 1 && (r = ThinBoundary(boundary)) != ZZV_SUCCESS) return r;
    }
    const RegionMask *m = &boundary;
    if (transform) {
        r = Transformed(bitmap, transform, boundary, mapped);
        if (r == 2) return ZZV_ERR_NO_REGION;
        if (r != ZZV_SUCCESS) return r;
        m = &mapped;
    } else {
        r = CutToBox(boundary, mapped);
        if (r == 2) return ZZV_ERR_NO_REGION;
        if (r != ZZV_SUCCESS) return r;
        m = &mapped;
    }
    uint32_t area = 0;
    for (uint32_t i = 0; i < m->size(); ++i) area += m->cells()[i] != 0;
    ZzvRgnPoint *array = static_cast<ZzvRgnPoint *>(KrnAllocShared(area, sizeof(ZzvRgnPoint), __LINE__, ZZV_MODULE));
    if (!array) return ZZV_ERR_NO_MEMORY;
    auto fail = [&](int32_t code) {
        KrnFreeShared(array, __LINE__, ZZV_MODULE);
        return code;
    };
    if ((r = progress.open()) != ZZV_SUCCESS) return fail(r);
    for (int32_t step : {5, 15, 25})
        if ((r = progress.report(step)) != ZZV_SUCCESS) return fail(r);
    uint32_t n = area;
    r = mode == 0 ? RasterPoints(*m, array, progress) : WalkPoints(*m, array, &n);
    if (r == ZZV_SUCCESS) r = progress.report(100);
    if (r != ZZV_SUCCESS) return fail(r);
    KrnUntrackBlock(1, array);
    *points = array;
    *count = n;
    return ZZV_SUCCESS;
}

}  // namespace

ZZV_API(int32_t) V_IntGetRgnContourPoints(BitmapHandle *bitmap, const void *transform, ZzvRgnPoint **points,
                                          uint32_t *count, uint32_t mode) {
    if (!bitmap) return ZZV_ERR_INVALID_BITMAP;
    if (bitmap->StructSize != ZZV_BITMAP_SIZE && bitmap->StructSize != ZZV_BITMAP_SIZE_OLD) return ZZV_ERR_STRUCT_SIZE;
    if (!(bitmap->Flags & ZZV_FLAG_ALLOCATED)) return ZZV_ERR_INVALID_BITMAP;
    if (!points || !count || mode > 1) return ZZV_ERR_PARAMETER;
    *points = nullptr;
    *count = 0;
    if (!DisBitmapHasRgn(bitmap)) return ZZV_ERR_NO_REGION;
    return ContourPoints(bitmap, static_cast<const DisRgnTransform *>(transform), points, count, mode);
}

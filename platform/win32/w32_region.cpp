/* Regions of the Windows-call stand-in: bands of rows with sorted runs, the
   set operations, and the region exports shared with the display library. */
#include <stdint.h>

#include <algorithm>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "w32_internal.h"

namespace w32 {

namespace {

// Both limits are 64-bit so that sums and the value kMax + 1, used below as an end mark past every
// real coordinate, don't overflow.
constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kMax = std::numeric_limits<int32_t>::max();

bool Fits(int64_t v) { return v >= kMin && v <= kMax; }

/* Truth table of an operation indexed by (in a) * 2 + (in b). */
void Table(int32_t op, bool t[4]) {
    // Staying false for every operation means a sweep starts and ends outside the result, so each
    // opened run is closed again and rows covered by neither region can be skipped.
    t[0] = false;
    t[1] = op == RGN_OR || op == RGN_XOR;
    t[2] = op == RGN_OR || op == RGN_XOR || op == RGN_DIFF;
    t[3] = op == RGN_OR || op == RGN_AND;
}

/* Sweeps the boundaries of two run lists; out gets the runs where the
   table says "inside". */
void CombineRow(const int32_t *a, uint32_t na, const int32_t *b, uint32_t nb, const bool t[4],
                std::vector<int32_t> &out) {
    out.clear();
    uint32_t i = 0, j = 0;
    bool ina = false, inb = false, cur = false;
    while (i < na || j < nb) {
        // A finished list reports kMax + 1, so the other list's boundary wins. The loop condition
        // keeps one list unfinished, so x is a real 32-bit column.
        int64_t xa = i < na ? a[i] : kMax + 1;
        int64_t xb = j < nb ? b[j] : kMax + 1;
        int64_t x = std::min(xa, xb);
        if (xa == x) {
            ina = !ina;
            ++i;
        }
        // Not an else: a boundary shared by both lists must flip both states before the table is
        // read. With OR, {0, 5} and {5, 9} stay inside at 5 and give {0, 9}; handled one after the
        // other, they would leave two touching runs.
        if (xb == x) {
            inb = !inb;
            ++j;
        }
        bool v = t[(ina ? 2 : 0) + (inb ? 1 : 0)];
        if (v != cur) {
            out.push_back(static_cast<int32_t>(x));
            cur = v;
        }
    }
}

}  // namespace

const int32_t *Region::row(int32_t y, uint32_t *count) const {
    *count = 0;
    // Finds the first band ending below y by binary search, which relies on bands being sorted and
    // disjoint. That band may still start below y, when y falls in a gap.
    auto it = std::upper_bound(bands.begin(), bands.end(), y, [](int32_t v, const Band &b) { return v < b.y1; });
    if (it == bands.end() || y < it->y0) return nullptr;
    *count = it->count;
    // The pointer refers to the region's own storage and is good only until its runs change.
    return runs.data() + it->first;
}

bool Region::contains(int32_t x, int32_t y) const {
    uint32_t n = 0;
    const int32_t *r = row(y, &n);
    if (!r) return false;
    /* Boundaries at or below x: odd count means inside. */
    const int32_t *p = std::upper_bound(r, r + n, x);
    // For the run {2, 5}, x = 2 has one boundary at or below it and is inside; x = 5 has two and
    // is outside.
    return ((p - r) & 1) != 0;
}

// Widths and heights are taken in 64 bits because a run or band can span nearly 2^32. Bands don't
// overlap, so the total stays below 2^64.
uint64_t Region::area() const {
    uint64_t total = 0;
    for (const Band &b : bands) {
        uint64_t len = 0;
        for (uint32_t k = 0; k + 1 < b.count; k += 2)
            len += static_cast<uint64_t>(static_cast<int64_t>(runs[b.first + k + 1]) - runs[b.first + k]);
        total += len * static_cast<uint64_t>(static_cast<int64_t>(b.y1) - b.y0);
    }
    return total;
}

int32_t Region::type() const {
    if (bands.empty()) return W32_NULLREGION;
    // This test relies on RegionBuilder merging equal neighbouring rows; without that, a plain
    // rectangle split into two bands would count as complex.
    return bands.size() == 1 && bands[0].count == 2 ? W32_SIMPLEREGION : W32_COMPLEXREGION;
}

// Calls must come in ascending row order without overlap, as nothing is sorted here. Rows without
// runs are not stored, so they show up as gaps between bands.
void RegionBuilder::add(int32_t y0, int32_t y1, const int32_t *runs, uint32_t count) {
    if (count == 0 || y1 <= y0) return;
    if (!r_.bands.empty()) {
        Band &last = r_.bands.back();
        // Rows 0 to 2 and then 3 to 4 with the same runs become one band with y0 = 0 and y1 = 5. A
        // gap between the two prevents the merge.
        if (last.y1 == y0 && last.count == count && std::equal(runs, runs + count, r_.runs.begin() + last.first)) {
            last.y1 = y1;
            return;
        }
    }
    // The run count before the insertion is the index where this band's runs will start, so the
    // band is made first.
    Band b{y0, y1, static_cast<uint32_t>(r_.runs.size()), count};
    r_.runs.insert(r_.runs.end(), runs, runs + count);
    r_.bands.push_back(b);
}

Region RegionBuilder::finish() {
    Region r = std::move(r_);
    r_ = Region();
    // An empty region keeps the zero box and zero maxEntries; the extreme start values below must
    // not leak into it.
    if (r.bands.empty()) return r;
    r.box.top = r.bands.front().y0;
    r.box.bottom = r.bands.back().y1;
    r.box.left = std::numeric_limits<int32_t>::max();
    r.box.right = std::numeric_limits<int32_t>::min();
    for (const Band &b : r.bands) {
        r.box.left = std::min(r.box.left, r.runs[b.first]);
        // Runs are sorted, so a band's first entry is its leftmost column and its last entry is
        // the column after its rightmost one.
        r.box.right = std::max(r.box.right, r.runs[b.first + b.count - 1]);
        r.maxEntries = std::max(r.maxEntries, b.count);
    }
    return r;
}

// Swapped edges are put in order: left 10 and right 2 cover columns 2 to 9. Equal edges give an
// empty region.
Region RectRegion(int64_t left, int64_t top, int64_t right, int64_t bottom) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    left = std::max(left, kMin);
    top = std::max(top, kMin);
    right = std::min(right, kMax);
    bottom = std::min(bottom, kMax);
    RegionBuilder b;
    if (left < right && top < bottom) {
        int32_t run[2] = {static_cast<int32_t>(left), static_cast<int32_t>(right)};
        b.add(static_cast<int32_t>(top), static_cast<int32_t>(bottom), run, 2);
    }
    return b.finish();
}

// Cuts the plane into strips in which neither input changes and combines one pair of run lists per
// strip. Rows 0 to 9 and 5 to 14 give strips starting at 0, 5 and 10. The result is built apart
// from the inputs, so a caller may assign it back to one of them.
Region Combine(const Region &a, const Region &b, int32_t op) {
    bool t[4];
    Table(op, t);
    RegionBuilder out;
    std::vector<int32_t> row;
    size_t ia = 0, ib = 0;
    const size_t na = a.bands.size(), nb = b.bands.size();
    int64_t y = kMax + 1;
    if (na) y = std::min<int64_t>(y, a.bands[0].y0);
    if (nb) y = std::min<int64_t>(y, b.bands[0].y0);
    for (;;) {
        while (ia < na && a.bands[ia].y1 <= y) ++ia;
        while (ib < nb && b.bands[ib].y1 <= y) ++ib;
        if (ia >= na && ib >= nb) break;
        bool actA = ia < na && a.bands[ia].y0 <= y;
        bool actB = ib < nb && b.bands[ib].y0 <= y;
        // The strip ends at the nearest band end or band start. Bands ending at or above y were
        // skipped, so end is greater than y and the loop advances.
        int64_t end = kMax + 1;
        if (ia < na) end = std::min<int64_t>(end, actA ? a.bands[ia].y1 : a.bands[ia].y0);
        if (ib < nb) end = std::min<int64_t>(end, actB ? b.bands[ib].y1 : b.bands[ib].y0);
        if (actA || actB) {
            const int32_t *ra = actA ? a.runs.data() + a.bands[ia].first : nullptr;
            const int32_t *rb = actB ? b.runs.data() + b.bands[ib].first : nullptr;
            CombineRow(ra, actA ? a.bands[ia].count : 0, rb, actB ? b.bands[ib].count : 0, t, row);
            out.add(static_cast<int32_t>(y), static_cast<int32_t>(end), row.data(), static_cast<uint32_t>(row.size()));
        }
        y = end;
    }
    return out.finish();
}

bool Offset(Region &r, int32_t dx, int32_t dy) {
    if (r.empty()) return true;
    // The box bounds every run and band, so checking its four edges covers all coordinates. It is
    // done before any change, so a refused move leaves the region as it was.
    if (!Fits(int64_t{r.box.left} + dx) || !Fits(int64_t{r.box.right} + dx) || !Fits(int64_t{r.box.top} + dy) ||
        !Fits(int64_t{r.box.bottom} + dy))
        return false;
    for (int32_t &x : r.runs) x += dx;
    for (Band &b : r.bands) {
        b.y0 += dy;
        b.y1 += dy;
    }
    r.box.left += dx;
    r.box.right += dx;
    r.box.top += dy;
    r.box.bottom += dy;
    return true;
}

Region InnerFrame(const Region &r, int32_t w, int32_t h) {
    /* Interior: pixels whose neighbours up to w columns left and right and up
       to h rows above and below all lie in the region. Offsets that leave the
       32-bit range only drop pixels at the very edge of the plane, which are
       then frame pixels. */
    Region interior = r;
    // Each distance up to w is needed, not just w itself: with w = 2 and a hole at column 5, a
    // shift of 2 alone would miss that column 4 touches the hole. For a row {0, 10} and w = 1, the
    // shifted copies {-1, 9} and {1, 11} leave the interior {1, 9}.
    for (int32_t i = 1; i <= w && !interior.empty(); ++i) {
        for (int32_t s : {-1, 1}) {
            Region moved = r;
            if (!Offset(moved, s * i, 0)) return r;
            interior = Combine(interior, moved, RGN_AND);
        }
    }
    // Shifts are purely horizontal or vertical, so a pixel whose only outside neighbour is
    // diagonal is not part of the frame.
    for (int32_t j = 1; j <= h && !interior.empty(); ++j) {
        for (int32_t s : {-1, 1}) {
            Region moved = r;
            if (!Offset(moved, 0, s * j)) return r;
            interior = Combine(interior, moved, RGN_AND);
        }
    }
    // For the row {0, 10} above, this leaves {0, 1, 9, 10}: columns 0 and 9. With w and h both 0
    // the interior is the whole region and the frame is empty.
    return Combine(r, interior, RGN_DIFF);
}

HRGN NewRegion(Region &&r, bool counted) {
    Object *obj = new (std::nothrow) Object;
    if (!obj) return nullptr;
    obj->kind = kRegion;
    obj->rgn = std::move(r);
    // Register deletes the object when it fails, so there is nothing to free here.
    return Register(obj, counted);
}

}  // namespace w32

using w32::Lookup;
using w32::Object;
using w32::Region;

ZZV_API(HRGN) KrnCreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    try {
        // An empty rectangle still yields a valid handle to an empty region; null means failure.
        return w32::NewRegion(w32::RectRegion(left, top, right, bottom));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

ZZV_API(int32_t) W32_CombineRgn(HRGN destination, HRGN a, HRGN b, int32_t mode) {
    Object *d = Lookup(destination, w32::kRegion);
    Object *oa = Lookup(a, w32::kRegion);
    if (!d || !oa || mode < RGN_AND || mode > RGN_COPY) return W32_REGION_ERROR;
    try {
        if (mode == RGN_COPY) {
            // RGN_COPY ignores b, which may therefore be null.
            if (d != oa) d->rgn = oa->rgn;
            return d->rgn.type();
        }
        Object *ob = Lookup(b, w32::kRegion);
        if (!ob) return W32_REGION_ERROR;
        // The destination may be the same region as a or b, because it is replaced only once the
        // result is complete. If memory runs out in Combine, it keeps its old pixels.
        d->rgn = w32::Combine(oa->rgn, ob->rgn, mode);
        return d->rgn.type();
    } catch (const std::bad_alloc &) {
        return W32_REGION_ERROR;
    }
}

ZZV_API(int32_t) W32_OffsetRgn(HRGN region, int32_t dx, int32_t dy) {
    Object *o = Lookup(region, w32::kRegion);
    if (!o || !w32::Offset(o->rgn, dx, dy)) return W32_REGION_ERROR;
    return o->rgn.type();
}

ZZV_API(int32_t) W32_GetRgnBox(HRGN region, RECT *rect) {
    Object *o = Lookup(region, w32::kRegion);
    if (!o || !rect) return W32_REGION_ERROR;
    *rect = o->rgn.box;
    return o->rgn.type();
}

// The runs array must hold as many entries as the row counts add up to; its length can't be
// checked here.
ZZV_API(HRGN) W32_CreateRgnFromRuns(int32_t top, int32_t rowCount, const uint32_t *rowEntryCounts,
                                    const int32_t *runs) {
    if (rowCount < 0 || (rowCount > 0 && !rowEntryCounts)) return nullptr;
    if (rowCount > 0 && int64_t{top} + rowCount - 1 > w32::kMax) return nullptr;
    try {
        /* Each row's pairs are sorted and merged; pairs with first >= after
           are empty and dropped. */
        w32::RegionBuilder builder;
        std::vector<std::pair<int32_t, int32_t>> pairs;
        std::vector<int32_t> row;
        uint64_t at = 0;
        for (int32_t i = 0; i < rowCount; ++i) {
            uint32_t n = rowEntryCounts[i];
            if (n % 2 != 0 || (n > 0 && !runs)) return nullptr;
            pairs.clear();
            for (uint32_t k = 0; k < n; k += 2) {
                int32_t s = runs[at + k], e = runs[at + k + 1];
                if (s < e) pairs.emplace_back(s, e);
            }
            at += n;
            std::sort(pairs.begin(), pairs.end());
            row.clear();
            for (const auto &p : pairs) {
                // Touching pairs merge as well as overlapping ones, since stored runs may not
                // touch: (5, 8), (0, 3), (3, 6) become {0, 8}. Taking the larger end keeps (0, 10)
                // whole when (2, 4) lies inside it.
                if (!row.empty() && p.first <= row.back()) {
                    row.back() = std::max(row.back(), p.second);
                } else {
                    row.push_back(p.first);
                    row.push_back(p.second);
                }
            }
            builder.add(top + i, top + i + 1, row.data(), static_cast<uint32_t>(row.size()));
        }
        return w32::NewRegion(builder.finish());
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// The caller's buffer must have room for the row's entries. Count first with null runs, or size it
// once with W32_GetRgnMaxRowEntries. A row outside the region succeeds with count 0.
ZZV_API(int32_t) W32_GetRgnRow(HRGN region, int32_t row, uint32_t *runs, uint32_t *count) {
    Object *o = Lookup(region, w32::kRegion);
    if (!o || !count) return ZZV_ERR_PARAMETER;
    uint32_t n = 0;
    const int32_t *r = o->rgn.row(row, &n);
    *count = n;
    // Columns are signed but pass through an unsigned buffer bit for bit, so column -1 arrives as
    // 0xFFFFFFFF.
    if (runs && r) std::copy(r, r + n, reinterpret_cast<int32_t *>(runs));
    return ZZV_SUCCESS;
}

ZZV_API(int32_t) W32_GetRgnMaxRowEntries(HRGN region, uint32_t *count) {
    Object *o = Lookup(region, w32::kRegion);
    if (!o || !count) return ZZV_ERR_PARAMETER;
    *count = o->rgn.maxEntries;
    return ZZV_SUCCESS;
}

ZZV_API(int32_t) W32_GetRgnArea(HRGN region, uint32_t *area) {
    Object *o = Lookup(region, w32::kRegion);
    if (!o || !area) return ZZV_ERR_PARAMETER;
    // A square of 65536 by 65536 has 2^32 pixels, one more than the 32-bit result can hold, and is
    // reported as an error.
    uint64_t a = o->rgn.area();
    /* Regions on bitmaps never come near this; raw regions may. */
    if (a > 0xFFFFFFFFu) {
        *area = 0;
        return ZZV_ERR_PARAMETER;
    }
    *area = static_cast<uint32_t>(a);
    return ZZV_SUCCESS;
}

ZZV_API(int32_t) W32_PtInRgn(HRGN region, int32_t x, int32_t y) {
    Object *o = Lookup(region, w32::kRegion);
    return o && o->rgn.contains(x, y) ? 1 : 0;
}

namespace {

HRGN CopyRegion(HRGN region, bool counted) {
    Object *o = Lookup(region, w32::kRegion);
    if (!o) return nullptr;
    try {
        Region copy = o->rgn;
        // Only the pixels are copied, not the owner, so a copy of a bitmap's region belongs to no
        // bitmap until W32_SetBitmapRgn stores it.
        return w32::NewRegion(std::move(copy), counted);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

}  // namespace

ZZV_API(HRGN) W32_CopyRgn(HRGN region) { return CopyRegion(region, true); }

ZZV_API(HRGN) W32_CopyRgnUncounted(HRGN region) { return CopyRegion(region, false); }

ZZV_API(int32_t) W32_ClipRgn(HRGN region, int32_t width, int32_t height) {
    Object *o = Lookup(region, w32::kRegion);
    if (!o || width < 0 || height < 0) return ZZV_ERR_PARAMETER;
    try {
        const RECT &b = o->rgn.box;
        // A region whose box already lies within the limits is left alone, which saves rebuilding
        // it.
        if (o->rgn.empty() || (b.left >= 0 && b.top >= 0 && b.right <= width && b.bottom <= height)) return ZZV_SUCCESS;
        // A width or height of 0 makes the clip rectangle empty and so empties the region.
        o->rgn = w32::Combine(o->rgn, w32::RectRegion(0, 0, width, height), RGN_AND);
        return ZZV_SUCCESS;
    } catch (const std::bad_alloc &) {
        return ZZV_ERR_NO_MEMORY;
    }
}

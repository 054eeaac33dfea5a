/* Tracing and drawing of the contour filter: the thinned edge map traced
   into chains of neighbouring points, drawn as lines (types 1 to 3) or as
   straight segments approximating each chain within a largest deviation
   (type 4), on a new bitmap whose palette holds every pen colour exactly. */
#define ZZV_MODULE "gamma_utl"
#include "contour_internal.h"

#include "win32.h"

namespace zzv {

namespace {

/* Neighbour order of the tracing: E, NE, N, NW, W, SW, S, SE. */
const int32_t kNext[8][2] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};

/* Segment pens of type 4, 0x00BBGGRR. */
const uint32_t kSegmentPens[9] = {0x0000FF, 0x0000E6, 0x0000CD, 0x00FF00, 0x00E600,
                                  0x00CD00, 0xFF0000, 0xE60000, 0xCD0000};

/* A growing array of kernel memory: -1 when it cannot grow. */
template <class T>
class Grow {
public:
    // The block stays the owner of the memory and the caller reads elements through it; this class
    // only keeps the count and the capacity. Any push may move the array, so pointers into the
    // block don't outlive the next push.
    Grow(KrnBlock<T> &block) : block_(block) {}
    bool push(const T &v) {
        if (n_ == capacity_) {
            // Capacity starts at 256 entries and doubles, computed in 64 bits so that the byte
            // limit is tested before anything narrows to 32 bits. With 12-byte chain points the
            // last capacity that passes is 134217728; the next doubling is refused.
            const uint64_t more = capacity_ ? static_cast<uint64_t>(capacity_) * 2 : 256;
            if (more * sizeof(T) > 0x7FFFFFFFu) return false;
            // The block gives up its pointer first, since the reallocation may move the memory and
            // the block must not go on owning the old address.
            T *p = static_cast<T *>(KrnRealloc(block_.release(), capacity_ * static_cast<uint32_t>(sizeof(T)),
                                               static_cast<uint32_t>(more * sizeof(T)), __LINE__, ZZV_MODULE));
            if (!p) return false;
            block_.adopt(p, ZZV_MODULE);
            capacity_ = static_cast<uint32_t>(more);
        }
        block_[n_++] = v;
        return true;
    }
    uint32_t size() const { return n_; }

private:
    KrnBlock<T> &block_;
    uint32_t n_ = 0, capacity_ = 0;
};

// Pens are 0x00BBGGRR while RGBQUAD starts with blue: 0x0000FF gives {0, 0, 255, 0}, pure red.
RGBQUAD Quad(uint32_t colour) {
    return RGBQUAD{static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 8), static_cast<uint8_t>(colour),
                   0};
}

struct Segment {
    int32_t row0, col0, row1, col1;
};

/* Largest city-block deviation of chain p[0 ... n-1] from the digital line
   between its ends; `far` receives the first index where it is reached. */
int32_t Deviation(const ChainPoint *p, uint32_t n, uint32_t *far) {
    // Line and chain points are paired by index, not by nearest distance. For (column, row) points
    // (0,0), (1,1), (2,1), (3,1), (4,0) the line is row 0, the distances are 0, 1, 1, 1, 0, and
    // the result is 1 with `far` = 1.
    const int32_t x1 = p[0].column, y1 = p[0].row, xl = p[n - 1].column, yl = p[n - 1].row;
    const int32_t dx = xl > x1 ? xl - x1 : x1 - xl, dy = yl > y1 ? yl - y1 : y1 - yl;
    const int32_t sx = x1 < xl ? 1 : -1, sy = y1 < yl ? 1 : -1;
    const uint32_t lineN = static_cast<uint32_t>(dx > dy ? dx : dy) + 1;
    // Starts below zero so that the first point is accepted even at distance 0; the strict
    // comparison then keeps the earliest index among equals.
    int32_t best = -1;
    *far = 0;
    auto consider = [&](uint32_t i, int32_t d) {
        if (d > best) {
            best = d;
            *far = i;
        }
    };
    // The ends are neighbours, as in an almost closed loop, and a two-point line says nothing
    // about the points between. Distance from the start point is measured instead, so the loop
    // still gets split.
    if (lineN == 2) {
        for (uint32_t i = 0; i < n; ++i) {
            const int32_t ax = p[i].column - x1, ay = p[i].row - y1;
            consider(i, (ax < 0 ? -ax : ax) + (ay < 0 ? -ay : ay));
        }
        return best;
    }
    int32_t x = x1, y = y1;
    consider(0, 0);
    uint32_t j = 1;
    if (dx > dy) {
        // Integer line stepping: with dx = 4 and dy = 2, e goes 2, 0, -2 (row steps, back to 2),
        // 0, -2 (row steps), giving row offsets 0, 1, 1, 2.
        int32_t e = dx / 2;
        while (x != xl && j < n) {
            x += sx;
            e -= dy;
            if (e < 0) y += sy, e += dx;
            const int32_t ax = x - p[j].column, ay = y - p[j].row;
            consider(j++, (ax < 0 ? -ax : ax) + (ay < 0 ? -ay : ay));
        }
    } else {
        // Equal extents come here too: e drops below zero at each step, so the column moves with
        // every row, a pure diagonal.
        int32_t e = dy / 2;
        while (y != yl && j < n) {
            y += sy;
            e -= dx;
            if (e < 0) x += sx, e += dy;
            const int32_t ax = x - p[j].column, ay = y - p[j].row;
            consider(j++, (ax < 0 ? -ax : ax) + (ay < 0 ? -ay : ay));
        }
    }
    return best;
}

}  // namespace

int32_t TraceChains(ImageProcessContext *context, uint8_t *thinned, int32_t w, int32_t h, KrnBlock<ChainPoint> &chains,
                    uint32_t *count) {
    *count = 0;
    Grow<ChainPoint> points(chains);
    auto at = [&](int32_t x, int32_t y) -> uint8_t & {
        return thinned[static_cast<size_t>(y) * static_cast<uint32_t>(w) + static_cast<uint32_t>(x)];
    };
    // Chains start only off the outermost rows and columns, though they may run onto them. The
    // walk follows one direction greedily; what it leaves becomes a later chain. With an apex at
    // (5,2) and legs at (4,3) and (6,3), the apex takes the SW leg and (6,3) starts a chain of its
    // own.
    for (int32_t y = 1; y < h - 1; ++y) {
        for (int32_t x = 1; x < w - 1; ++x) {
            if (!at(x, y)) continue;
            int32_t index = 1, cx = x, cy = y;
            if (!points.push(ChainPoint{y, x, index++})) return ZZV_ERR_NO_MEMORY;
            // Clearing a point as it is taken puts it in one chain only and guarantees that the
            // walk ends.
            at(x, y) = 0;
            for (bool found = true; found;) {
                found = false;
                for (const auto &d : kNext) {
                    const int32_t nx = cx + d[0], ny = cy + d[1];
                    // The bounds test is needed because the current point may lie on the map's
                    // edge.
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h || !at(nx, ny)) continue;
                    if (!points.push(ChainPoint{ny, nx, index++})) return ZZV_ERR_NO_MEMORY;
                    at(nx, ny) = 0;
                    cx = nx;
                    cy = ny;
                    found = true;
                    break;
                }
            }
        }
        const int32_t r = V_ImageProcessUpdateStatus(context);
        if (r != ZZV_SUCCESS) return r;
    }
    *count = points.size();
    return ZZV_SUCCESS;
}

int32_t DrawChains(int32_t type, int32_t w, int32_t h, const ChainPoint *points, uint32_t count, int32_t maximumError,
                   StatusCallback saved, void *savedUser, BitmapHandle *target) {
    /* Type 4's segments, from the last chain to the first. */
    KrnBlock<Segment> segmentBlock;
    Grow<Segment> segments(segmentBlock);
    if (type == 4) {
        for (uint32_t end = count; end > 0;) {
            // The last index is the chain's length, so chains can be found backwards without a
            // table: with lengths 3 and 5, points[7].index = 5 gives first = 3, then
            // points[2].index = 3 gives first = 0.
            const uint32_t length = static_cast<uint32_t>(points[end - 1].index);
            const uint32_t first = end - length;
            /* Parts (first, count) on a stack, the earlier part on top, so
               parts finish first to last. */
            KrnBlock<uint64_t> partBlock;
            Grow<uint64_t> todo(partBlock);
            if (!todo.push((uint64_t{first} << 32) | length)) return ZZV_ERR_NO_MEMORY;
            uint32_t top = 1;
            while (top) {
                const uint64_t part = partBlock[--top];
                const uint32_t a = static_cast<uint32_t>(part >> 32), n = static_cast<uint32_t>(part);
                const ChainPoint *p = points + a;
                uint32_t far = 0;
                // Parts of up to four points become a segment whatever their deviation, so n is at
                // least 5 at the split below.
                if (n <= 4 || Deviation(p, n, &far) <= maximumError) {
                    if (!segments.push(Segment{p[0].row, p[0].column, p[n - 1].row, p[n - 1].column}))
                        return ZZV_ERR_NO_MEMORY;
                    continue;
                }
                /* Each part shorter than the chain: the split point lies
                   strictly inside it. */
                if (far < 1) far = 1;
                if (far > n - 2) far = n - 2;
                // Both parts contain the split point, which keeps the segments joined: a = 10, n =
                // 9, far = 3 gives points 13 to 18 and 10 to 13.
                const uint64_t second = (uint64_t{a + far} << 32) | (n - far);
                const uint64_t firstPart = (uint64_t{a} << 32) | (far + 1);
                auto put = [&](uint64_t v) {
                    if (top < todo.size()) {
                        partBlock[top++] = v;
                        return true;
                    }
                    if (!todo.push(v)) return false;
                    ++top;
                    return true;
                };
                if (!put(second) || !put(firstPart)) return ZZV_ERR_NO_MEMORY;
            }
            end = first;
        }
    }

    /* The target: 1 bit {white, black} for type 1; 8 bits for the others,
       black, white, the pen colours and a gray ramp, so that every pen lands
       on its own colour. */
    RGBQUAD palette[256];
    for (int32_t i = 0; i < 256; ++i)
        palette[i] = RGBQUAD{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
    // Entries 1 to 9 replace ramp grays. Type 3 draws with the pure red, green and blue at entries
    // 1, 4 and 7; type 2 needs the untouched ramp.
    if (type == 3 || type == 4)
        for (int32_t i = 0; i < 9; ++i) palette[1 + i] = Quad(kSegmentPens[i]);
    int32_t r;
    if (type == 1) {
        const RGBQUAD two[2] = {Quad(0xFFFFFF), Quad(0)};
        r = KrnCreateBitmap(target, ZZV_BITMAP_SIZE, 1, w, h, 1, 0, two, 1, 0, nullptr);
    } else {
        r = KrnCreateBitmap(target, ZZV_BITMAP_SIZE, 1, w, h, 8, 0, palette, 1, 0, nullptr);
    }
    if (r != ZZV_SUCCESS) return r;
    if ((r = KrnFillBitmap(target, type == 2 ? 0u : 0xFFFFFFu)) != ZZV_SUCCESS) return r;
    /* The conversion stage: 90 ... 100 through the saved callback. */
    if (saved && (r = saved(100, savedUser)) != ZZV_SUCCESS) return r;
    HDC dc = KrnCreateBitmapDC(target);
    if (!dc) return ZZV_ERR_NO_MEMORY;
    HGDIOBJ original = nullptr;
    HPEN pen = nullptr;
    auto usePen = [&](int32_t width, uint32_t colour) {
        HPEN next = KrnCreatePen(0, width, colour);
        if (!next) return false;
        // The new pen is selected before the old one is deleted, as GDI does not delete a pen
        // still selected into a DC. The first object replaced is remembered for the restore at the
        // end.
        HGDIOBJ before = SelectObject(dc, next);
        if (!original) original = before;
        if (pen) KrnDeleteObject(pen);
        pen = next;
        return true;
    };
    r = ZZV_SUCCESS;
    if (type == 4) {
        for (uint32_t n = 0; n < segments.size() && r == ZZV_SUCCESS; ++n) {
            const Segment &s = segmentBlock[n];
            MoveToEx(dc, s.col0, s.row0, nullptr);
            // The colour follows the segment's number across all chains, so consecutive segments
            // differ in colour and the cycle does not restart with a chain.
            if (!usePen(2, kSegmentPens[n % 9]))
                r = ZZV_ERR_NO_MEMORY;
            else
                LineTo(dc, s.col1, s.row1);
        }
    } else {
        // A stock object is not deleted, so `pen` stays null for type 1 and only the selection is
        // restored.
        if (type == 1) original = SelectObject(dc, GetStockObject(7));
        uint32_t chain = 0;
        const uint32_t rgb[3] = {0x0000FF, 0x00FF00, 0xFF0000};
        for (uint32_t i = 0; i < count && r == ZZV_SUCCESS; ++i) {
            if (points[i].index == 1 && type != 1) {
                // Five grays in turn: chains 0 to 4 get 51, 102, 153, 204 and 255, and chain 5
                // gets 51 again.
                const uint32_t g = 51u * (chain % 5 + 1);
                const uint32_t colour = type == 2 ? (g | (g << 8) | (g << 16)) : rgb[chain % 3];
                ++chain;
                if (!usePen(1, colour)) {
                    r = ZZV_ERR_NO_MEMORY;
                    break;
                }
            }
            MoveToEx(dc, points[i].column, points[i].row, nullptr);
            // LineTo leaves out its end point, so drawing backwards from the current point sets
            // that point itself. Index 1 has no predecessor in its chain, and a line from it would
            // join two chains.
            if (points[i].index != 1) LineTo(dc, points[i - 1].column, points[i - 1].row);
        }
    }
    // Reached after a pen failure too: the original object goes back first, so that the pen is
    // free to be deleted before the DC goes.
    if (original) SelectObject(dc, original);
    if (pen) KrnDeleteObject(pen);
    KrnDeleteBitmapDC(dc);
    return r;
}

}  // namespace zzv

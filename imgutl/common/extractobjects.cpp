/* Object extraction: one raster pass that follows the cracks between
   foreground and background pixels, keeping one open chain end per column,
   and turns every chain into an object or hole as soon as it closes. */
#define ZZV_MODULE "extractobjects"

#include "extractobjects.h"

#include <new>

namespace zzv {
namespace {

/* Mask bytes of the 8 pixels of a 1-bit byte, most significant bit first:
   direct (mask = bit) and inverted (mask = 1 - bit). Built at compile
   time, so concurrent first calls read finished tables. */
struct BitTables {
    uint8_t direct[256][8];
    uint8_t inverted[256][8];
    constexpr BitTables() : direct(), inverted() {
        for (int v = 0; v < 256; ++v)
            for (int b = 0; b < 8; ++b) {
                direct[v][b] = static_cast<uint8_t>((v >> (7 - b)) & 1);
                inverted[v][b] = static_cast<uint8_t>(1 - direct[v][b]);
            }
    }
};
constexpr BitTables kBitTables;

int32_t EndX(const CrackPiece *p) { return p->X + p->Dx; }
int32_t EndY(const CrackPiece *p) { return p->Y + p->Dy; }

/* One colour class of the pass: its mask row, chain ends and list set. */
struct Channel {
    KrnBlock<uint8_t> mask;
    KrnBlock<CrackPiece *> ends;
    ObjectListSet *set = nullptr;
    CrackPiece *left = nullptr; /* carried piece (open end) while a row runs */
};

class Extractor {
public:
    Extractor(ExtractAllocatorSet *pools, const ExtractSettings &s) : pools_(pools), s_(s) {
        countdown_ = s.maxObjects > 0 ? s.maxObjects : -1;
        perCountdown_ = s.countdown;
    }
    bool stopped() const { return stop_; }

    int32_t openChannel(Channel &c, int32_t width) {
        if (!ZZV_BLOCK_ALLOC_ZEROED(c.ends, static_cast<uint32_t>(width) + 1u)) return ZZV_ERR_NO_MEMORY;
        if (!ZZV_BLOCK_ALLOC(c.mask, width > 0 ? width : 1)) return ZZV_ERR_NO_MEMORY;
        memset(c.mask.get(), 1, static_cast<size_t>(width > 0 ? width : 1));
        return 1;
    }

    /* The row pass of row y over the channel's mask (all background when
       `closing`). */
    int32_t row(Channel &c, int32_t y, bool closing) {
        const int32_t L = s_.scan.left, R = s_.scan.right;
        CrackPiece **ends = c.ends.get();
        const uint8_t *mask = c.mask.get();
        const uint8_t eight = static_cast<uint8_t>(s_.flags & ZZV_EXTRACT_8CONNECTED);
        uint8_t parity = 1, W = 1;
        CrackPiece *left = nullptr;
        lastDown_ = nullptr;
        int32_t r = 1;
        for (int32_t x = L; x < R; ++x) {
            if (stop_) {
                c.left = left;
                return 1;
            }
            const int32_t k = x - L;
            CrackPiece *up = ends[k];
            if (!up && !closing && mask[k] == W && W == parity) {
                /* Inside a region with no crack above: only counted. */
                const int32_t n = R - L;
                int32_t e = k + 1;
                /* Eight columns a step while none has an open end and
                   every mask byte equals W. */
                const uint64_t same = W * 0x0101010101010101ull;
                for (; e + 8 <= n; e += 8) {
                    uint64_t m;
                    memcpy(&m, mask + e, sizeof m);
                    uintptr_t open = 0;
                    for (int32_t i = 0; i < 8; ++i) open |= reinterpret_cast<uintptr_t>(ends[e + i]);
                    if ((m ^ same) | open) break;
                }
                while (e < n && !ends[e] && mask[e] == W) ++e;
                if (lastDown_) {
                    if (W == 0)
                        lastDown_->Foreground += static_cast<uint32_t>(e - k);
                    else
                        lastDown_->Background += static_cast<uint32_t>(e - k);
                }
                x += e - k - 1;
                continue;
            }
            if (up) parity ^= 1;
            const uint8_t N = parity;
            const uint8_t P = closing ? 1 : mask[k];
            const bool pw = P == W, pn = P == N;
            CrackPiece *down = nullptr, *carry = nullptr;
            if (up) {
                if (pw && pn) {
                    r = join(left, up);
                } else if (pw) {
                    carry = linkTo(right(x, y, P), up);
                } else if (pn) {
                    down = P ? grow(up, x, y + 1, ZZV_DIR_NORTH) : grow(up, x, y, ZZV_DIR_SOUTH);
                    if (!down) down = linkTo(downPiece(x, y, P), up);
                } else if (P == eight) {
                    r = join(left, up);
                    if (r == 1 && (carry = linkTo(right(x, y, P), nullptr))) down = linkTo(downPiece(x, y, P), carry);
                } else {
                    carry = linkTo(right(x, y, P), up);
                    if (carry) down = linkTo(downPiece(x, y, P), left);
                }
                ends[k] = down;
            } else if (!pw) {
                down = linkTo(downPiece(x, y, P), left);
                ends[k] = down;
                if (down && !pn) carry = linkTo(right(x, y, P), down);
            } else if (!pn) {
                carry = P ? grow(left, x, y, ZZV_DIR_EAST) : grow(left, x + 1, y, ZZV_DIR_WEST);
                if (!carry) carry = linkTo(right(x, y, P), left);
            }
            left = carry;
            if (r == 1 && failed_) r = ZZV_ERR_NO_MEMORY;
            if (r != 1) {
                c.left = left;
                return r;
            }
            if (down) lastDown_ = down;
            if (lastDown_) {
                if (P == 0)
                    ++lastDown_->Foreground;
                else
                    ++lastDown_->Background;
            }
            W = P;
        }
        if (stop_) {
            c.left = left;
            return 1;
        }
        /* The right border, P taken as background. */
        const int32_t k = R - L;
        CrackPiece *up = ends[k];
        if (up && left) {
            ends[k] = nullptr;
            r = join(left, up);
        } else if (up || left) {
            ends[k] = linkTo(downPiece(R, y, 1), up ? up : left);
            if (failed_) r = ZZV_ERR_NO_MEMORY;
        }
        c.left = nullptr;
        return r;
    }

    /* Objects parked on the open chains go to the end of the objects list
       (each chain is walked from both its ends; the second walk finds
       nothing left). */
    void unpark(Channel &c, int32_t width) {
        CrackPiece **ends = c.ends.get();
        auto walk = [&](CrackPiece *start) {
            CrackPiece *p = start;
            do {
                if (p->Parked) {
                    ListSplice(c.set->Objects, p->Parked);
                    PoolFree(&pools_->lists, p->Parked);
                    p->Parked = nullptr;
                }
                p = p->Next;
            } while (p != start);
        };
        if (ends)
            for (int32_t k = 0; k <= width; ++k)
                if (ends[k]) walk(ends[k]);
        if (c.left) walk(c.left);
        c.left = nullptr;
    }

    void setChannel(Channel *c) { channel_ = c; }

private:
    CrackPiece *newPiece(int32_t x, int32_t y, uint8_t dir) {
        static const int32_t dx[4] = {1, 0, -1, 0}, dy[4] = {0, -1, 0, 1};
        CrackPiece *p;
        if (const uint32_t n = spare_.size()) {
            p = spare_.pop();
            if (n > kSpareAhead) __builtin_prefetch(spare_[n - 1 - kSpareAhead], 1);
        } else {
            p = static_cast<CrackPiece *>(PoolAllocate(&pools_->cracks, kCrackSize));
            /* Room for every piece the pool has handed out, so that
               finish() never needs to grow the spares. */
            if (p && recycle_ && !spare_.reserve(pools_->cracks.capacity)) p = nullptr;
        }
        if (!p) {
            failed_ = true;
            return nullptr;
        }
        CrackPiece v;
        v.Previous = v.Next = p;
        v.X = x;
        v.Y = y;
        v.Dx = dx[dir];
        v.Dy = dy[dir];
        v.Direction = dir;
        v.Parked = nullptr;
        v.Foreground = v.Background = 0;
        memcpy(p, &v, sizeof v);
        return p;
    }
    /* Without contours a straight run of cracks is one piece: the unit
       crack from (sx, sy) in direction `dir` (the one right() or
       downPiece() would make) lengthens piece p when p runs the same way
       and meets it end to start. Null when it does not. */
    CrackPiece *grow(CrackPiece *p, int32_t sx, int32_t sy, uint8_t dir) const {
        static const int32_t dx[4] = {1, 0, -1, 0}, dy[4] = {0, -1, 0, 1};
        if (!merge_ || !p || p->Direction != dir) return nullptr;
        if (EndX(p) == sx && EndY(p) == sy) {
            p->Dx += dx[dir];
            p->Dy += dy[dir];
            return p;
        }
        if (p->X == sx + dx[dir] && p->Y == sy + dy[dir]) {
            p->X = sx;
            p->Y = sy;
            p->Dx += dx[dir];
            p->Dy += dy[dir];
            return p;
        }
        return nullptr;
    }
    /* The crack between N and P (background on its right). */
    CrackPiece *right(int32_t x, int32_t y, uint8_t P) {
        return P ? newPiece(x, y, ZZV_DIR_EAST) : newPiece(x + 1, y, ZZV_DIR_WEST);
    }
    /* The crack between W and P. */
    CrackPiece *downPiece(int32_t x, int32_t y, uint8_t P) {
        return P ? newPiece(x, y + 1, ZZV_DIR_NORTH) : newPiece(x, y, ZZV_DIR_SOUTH);
    }
    /* Links new piece n to y's chain: after y when y ends where n starts,
       else before it. */
    static CrackPiece *linkTo(CrackPiece *n, CrackPiece *y) {
        if (!n || !y) return n;
        if (EndX(y) == n->X && EndY(y) == n->Y) {
            n->Previous = y;
            n->Next = y->Next;
            y->Next->Previous = n;
            y->Next = n;
        } else {
            n->Next = y;
            n->Previous = y->Previous;
            y->Previous->Next = n;
            y->Previous = n;
        }
        return n;
    }

    int32_t join(CrackPiece *a, CrackPiece *b) {
        if (!a || !b) return 1;
        CrackPiece *f = a, *s = b;
        if (!(EndX(a) == b->X && EndY(a) == b->Y)) {
            f = b;
            s = a;
        }
        if (f->Next == s) {
            const int32_t r = finish(f);
            if (recycle_) return r; /* finish() made the ring's pieces spares */
            CrackPiece *p = s;
            do {
                CrackPiece *next = p->Next;
                if (p->Parked) {
                    /* Emptied by finish unless it failed. */
                    ListSplice(channel_->set->Objects, p->Parked);
                    PoolFree(&pools_->lists, p->Parked);
                }
                PoolFree(&pools_->cracks, p);
                p = next;
            } while (p != s);
            return r;
        }
        CrackPiece *fn = f->Next, *sp = s->Previous;
        f->Next = s;
        s->Previous = f;
        sp->Next = fn;
        fn->Previous = sp;
        return 1;
    }

    int32_t finish(CrackPiece *f) {
        uint32_t n = 0;
        /* Every use of the sums keeps 32 bits, so they wrap alike. */
        uint32_t fg = 0, bg = 0;
        int32_t minX = f->X, maxX = f->X, minY = f->Y, maxY = f->Y;
        CrackPiece *start = f;
        auto visit = [&](CrackPiece *p) {
            if (recycle_) spare_.put(p, true); /* within the room newPiece() made */
            ++n;
            fg += p->Foreground;
            bg += p->Background;
            if (p->X < minX) minX = p->X;
            if (p->X > maxX) maxX = p->X;
            if (p->Y < minY) minY = p->Y;
            if (p->Y > maxY) maxY = p->Y;
            /* The first vertex in raster order is passed once: one piece
               starts there, whichever way round the ring is read. */
            if (p->Y < start->Y || (p->Y == start->Y && p->X < start->X)) start = p;
        };
        /* The pieces lie anywhere in memory and the walk waits for each
           one: it goes both ways round at once (two independent loads in
           flight) until the two ends meet. */
        CrackPiece *a = f, *b = f->Previous;
        for (;;) {
            visit(a);
            if (a == b) break;
            visit(b);
            a = a->Next;
            if (a == b) break;
            b = b->Previous;
        }
        CrackPiece *p;
        /* The first vertex in raster order is a convex corner the ring
           passes once, so the turn there has the sign of the whole ring's:
           leaving it eastwards (after coming up) the ring turns left, round
           a hole; southwards (after coming west) right, round an object. */
        const int32_t kind = start->Direction == ZZV_DIR_EAST ? ZZV_OBJECT_KIND_HOLE : ZZV_OBJECT_KIND_OBJECT;
        const int64_t w = static_cast<int64_t>(maxX) - minX, h = static_cast<int64_t>(maxY) - minY;
        const uint32_t flags = s_.flags;
        const bool tooSmall = ((flags & ZZV_EXTRACT_MIN_SIZE) && w <= s_.minSize && h <= s_.minSize) ||
                              w + h < s_.perimeter1 || (perSwitch_ && w + h < s_.perimeter2);
        const bool tooLarge = !tooSmall && (flags & ZZV_EXTRACT_MAX_SIZE) && (w >= s_.maxSize || h >= s_.maxSize);
        const bool rejected = tooSmall || tooLarge;
        const RECT rect = {minX, minY, maxX, maxY};
        ObjectListSet *set = channel_->set;

        ExtractedObject *o = nullptr;
        if (!rejected || (flags & ZZV_EXTRACT_KEEP_REJECTED)) {
            o = PoolNew<ExtractedObject>(&pools_->objects, kObjectSize);
            if (!o) return ZZV_ERR_NO_MEMORY;
            o->Size = kObjectSize;
            o->Kind = kind;
            o->Rect = rect;
            o->Area = kind ? bg : fg;
            if (flags & ZZV_EXTRACT_CONTOURS) {
                const int32_t r = makeContour(o, start, n);
                if (r != 1) {
                    FreeObjectChain(pools_, o, 1);
                    return r;
                }
            }
        }
        /* The enclosing piece: this row's nearest vertical crack on the left. */
        CrackPiece *enclosing = lastDown_;
        if (enclosing) {
            if (kind == ZZV_OBJECT_KIND_OBJECT) {
                enclosing->Background += bg;
                if (rejected) enclosing->Foreground += fg;
            } else {
                enclosing->Foreground += fg;
                if (rejected) enclosing->Background += bg;
            }
        }
        ObjectList *target = set->Objects;
        if ((flags & ZZV_EXTRACT_HIERARCHY) && !tooLarge && enclosing) {
            if (!enclosing->Parked && !(enclosing->Parked = NewList(pools_))) {
                FreeObjectChain(pools_, o, o ? 1 : 0);
                return ZZV_ERR_NO_MEMORY;
            }
            target = enclosing->Parked;
        }
        /* Parked objects of this chain, piece by piece from the start
           (none without a hierarchy). */
        p = start;
        if (flags & ZZV_EXTRACT_HIERARCHY) {
            do {
                if (ObjectList *parked = p->Parked) {
                    ExtractedObject *q = parked->First;
                    for (uint32_t i = 0, m = parked->Count; i < m && q; ++i) {
                        ExtractedObject *next = q->Next;
                        if (rejected || !o || q->Kind == kind || !KrnRectContainsRect(&rect, &q->Rect)) {
                            ListAppend(target, q);
                        } else {
                            if (!o->Children && !(o->Children = NewList(pools_))) {
                                /* Keep what is left parked for the clean-up. */
                                parked->First = q;
                                parked->Count = m - i;
                                FreeObjectChain(pools_, o, 1);
                                return ZZV_ERR_NO_MEMORY;
                            }
                            ListAppend(o->Children, q);
                        }
                        q = next;
                    }
                    parked->First = parked->Last = nullptr;
                    parked->Count = 0;
                }
                p = p->Next;
            } while (p != start);
        }

        ObjectList *list = tooSmall ? set->TooSmall : tooLarge ? set->TooLarge : target;
        if (!stop_ && list && o) {
            if (s_.accept) {
                const int32_t r = s_.accept(o, start);
                if (r != 1) {
                    FreeObjectChain(pools_, o, 1);
                    return r;
                }
            }
            ListAppend(list, o);
            if (!rejected) {
                if (countdown_ != -1 && (countdown_ == 0 || --countdown_ == 0)) stop_ = true;
                /* A negative countdown never runs out. */
                if (!perSwitch_ && perCountdown_ >= 0 && (perCountdown_ == 0 || --perCountdown_ == 0))
                    perSwitch_ = true;
            }
        } else if (o) {
            FreeObjectChain(pools_, o, 1);
        }
        return 1;
    }

    int32_t makeContour(ExtractedObject *o, CrackPiece *start, uint32_t n) {
        ObjectContour *c = PoolNew<ObjectContour>(&pools_->contours, kContourSize);
        if (!c) return ZZV_ERR_NO_MEMORY;
        c->Size = kContourSize;
        c->Rect = o->Rect;
        o->Contour = c;
        CrackPiece *p = start;
        for (uint32_t i = 0; i < n; ++i, p = p->Next) {
            auto *pt = static_cast<ContourPoint *>(PoolAllocate(&pools_->points, kPointSize));
            if (!pt) return ZZV_ERR_NO_MEMORY;
            pt->Size = kPointSize;
            pt->Previous = c->Last;
            pt->Next = nullptr;
            pt->X = p->X;
            pt->Y = p->Y;
            pt->Direction = p->Direction;
            if (c->Last)
                c->Last->Next = pt;
            else
                c->First = pt;
            c->Last = pt;
            ++c->Count;
        }
        return 1;
    }

    ExtractAllocatorSet *pools_;
    const ExtractSettings &s_;
    Channel *channel_ = nullptr;
    CrackPiece *lastDown_ = nullptr;
    /* Without a hierarchy nothing is parked, and finish() makes the
       pieces of a closed ring spares as it walks it: they are reused
       before the pool's free list, and their addresses are known ahead, so
       the one taken kSpareAhead later is fetched into the cache while the
       pieces before it are filled (a free list's next element is known
       only once its link is read). They stay live in the pool until its
       reset. */
    const bool recycle_ = !(s_.flags & ZZV_EXTRACT_HIERARCHY);
    PtrStack<CrackPiece *> spare_;
    static constexpr uint32_t kSpareAhead = 8;
    int32_t countdown_;
    int32_t perCountdown_;
    bool stop_ = false;
    bool perSwitch_ = false;
    bool failed_ = false; /* a piece could not be had */
    bool merge_ = !(s_.flags & ZZV_EXTRACT_CONTOURS) && !s_.accept;
};

/* Progress of the pass: 100 steps over the rows processed. */
class PassProgress {
public:
    explicit PassProgress(int64_t rows) {
        cb_ = KrnGetStatusCallback(&user_);
        step_ = (rows + 99) / 100;
        if (step_ < 1) step_ = 1;
    }
    int32_t afterRow(int64_t r) {
        if (!cb_ || r <= 0 || r % step_) return 1;
        return cb_(static_cast<int32_t>(r / step_), user_);
    }
    int32_t done() { return cb_ ? cb_(100, user_) : 1; }

private:
    StatusCallback cb_ = nullptr;
    void *user_ = nullptr;
    int64_t step_ = 1;
};

/* Working components in blue, green, red order whatever the working order. */
inline void Bgr(const ImageProcessContext *c, uint32_t *i0, uint32_t *i1, uint32_t *i2) {
    if (c->WorkingOrder == ZZV_ORDER_5) {
        *i0 = 1; /* green, blue, red */
        *i1 = 0;
    } else {
        *i0 = 0;
        *i1 = 1;
    }
    *i2 = 2;
}

}  // namespace

/* The pass over every row of the scan rectangle for each channel, then
   the closing row. */
int32_t RunPass(ExtractAllocatorSet *pools, ExtractObjectsData *root, const ExtractSettings &s, BitmapHandle *bitmap) {
    const int32_t width = s.scan.right - s.scan.left;
    const uint32_t channels = s.colorCount ? s.colorCount : 1;
    KrnBlock<Channel> block;
    /* Channels hold guards: constructed in place over a zeroed block. */
    if (!ZZV_BLOCK_ALLOC_ZEROED(block, channels)) return ZZV_ERR_NO_MEMORY;
    Channel *ch = block.get();
    for (uint32_t i = 0; i < channels; ++i) new (&ch[i]) Channel();
    struct Destroy {
        Channel *c;
        uint32_t n;
        ~Destroy() {
            for (uint32_t i = 0; i < n; ++i) c[i].~Channel();
        }
    } destroy{ch, channels};

    Extractor ex(pools, s);
    ObjectListSet *set = root->First;
    int32_t r = 1;
    for (uint32_t i = 0; i < channels && r == 1; ++i, set = set->Next) {
        ch[i].set = set;
        r = ex.openChannel(ch[i], width);
    }
    PassProgress progress(static_cast<int64_t>(s.scan.bottom) - s.scan.top + 1);

    auto rowDone = [&](int32_t y) -> int32_t {
        for (uint32_t i = 0; i < channels; ++i) {
            ex.setChannel(&ch[i]);
            const int32_t q = ex.row(ch[i], y, false);
            if (q != 1) return q;
            if (ex.stopped()) return 1;
        }
        return progress.afterRow(static_cast<int64_t>(y) - s.scan.top);
    };

    /* A row walk stopped because the extraction has what it wants (2 from
       the row, told apart from a status callback that returns 2). */
    bool stoppedEarly = false;
    if (r == 1) {
        const int32_t L = s.scan.left;
        if (s.colorCount) {
            Work work;
            r = work.open(bitmap, IP_KEEP_COLOR | IP_WHOLE_RUNS | IP_NO_48);
            if (r == 1 && work->WorkingBits != 24) r = ZZV_ERR_FORMAT;
            if (r == 1) {
                uint32_t i0, i1, i2;
                Bgr(work.context(), &i0, &i1, &i2);
                r = ReadRows<uint8_t>(work, s.scan.top, s.scan.bottom, [&](const uint8_t *row, int32_t y) {
                    const uint8_t *px = row + static_cast<size_t>(L) * 3;
                    for (uint32_t i = 0; i < channels; ++i) {
                        const ExtractColor &col = s.colors[i];
                        const int32_t rr = col.Color & 0xFF, gg = (col.Color >> 8) & 0xFF,
                                      bb = (col.Color >> 16) & 0xFF;
                        const uint64_t t2 = static_cast<uint64_t>(col.Tolerance) * col.Tolerance;
                        uint8_t *m = ch[i].mask.get();
                        for (int32_t x = 0; x < width; ++x) {
                            const uint8_t *q = px + static_cast<size_t>(x) * 3;
                            const int32_t db = bb - q[i0], dg = gg - q[i1], dr = rr - q[i2];
                            const uint64_t d = static_cast<uint64_t>(db * db + dg * dg + dr * dr);
                            m[x] = d <= t2 ? 0 : 1;
                        }
                    }
                    const int32_t q = rowDone(y);
                    if (q != 1 || !ex.stopped()) return q;
                    stoppedEarly = true;
                    return 2;
                });
                if (r == 2 && stoppedEarly) r = 1;
                r = work.close(r);
            }
        } else if (bitmap->BitsPerPixel == 1) {
            BitRows rows;
            r = rows.open(bitmap, s.scan.left, s.scan.right);
            const uint8_t(*table)[8] = s.invertBits ? kBitTables.inverted : kBitTables.direct;
            const int32_t skip = L & 7;
            for (int32_t y = s.scan.top; r == 1 && y < s.scan.bottom && !ex.stopped(); ++y) {
                const uint8_t *bits = rows.row(y, &r);
                if (!bits) break;
                uint8_t *m = ch[0].mask.get();
                for (int32_t x = 0; x < width; ++x) {
                    const int32_t at = x + skip;
                    m[x] = table[bits[at >> 3]][at & 7];
                }
                r = rowDone(y);
            }
        } else {
            Work work;
            /* 8-bit gray-order rows at 8 bits (the same classes as at 16):
               no widening, half the bytes moved. */
            r = work.open(bitmap, Gray8MeaningFlags(bitmap, IP_WHOLE_RUNS));
            if (r == 1) {
                const int32_t comps = work.components();
                const bool deep = work.bitsPerComponent() > 8;
                const uint32_t half = work.bitsPerComponent() == 12 ? 2048u : deep ? 32768u : 128u;
                uint32_t i0, i1, i2;
                Bgr(work.context(), &i0, &i1, &i2);
                auto classify = [&](const auto *row, int32_t y) {
                    uint8_t *m = ch[0].mask.get();
                    const auto *px = row + static_cast<size_t>(L) * comps;
                    if (comps == 1) {
                        if constexpr (sizeof *px == 1) /* half is 128: the top bit, 16 bytes a step */
                            for (int32_t x = 0; x < width; ++x) m[x] = static_cast<uint8_t>(px[x] >> 7);
                        else
                            for (int32_t x = 0; x < width; ++x) m[x] = px[x] >= half ? 1 : 0;
                    } else {
                        for (int32_t x = 0; x < width; ++x) {
                            const auto *q = px + static_cast<size_t>(x) * comps;
                            const uint32_t lum = (q[i0] + 5u * q[i1] + 2u * q[i2] + 4u) / 8u;
                            m[x] = lum >= half ? 1 : 0;
                        }
                    }
                    const int32_t q = rowDone(y);
                    if (q != 1 || !ex.stopped()) return q;
                    stoppedEarly = true;
                    return 2;
                };
                if (deep)
                    r = ReadRows<uint16_t>(work, s.scan.top, s.scan.bottom, classify);
                else
                    r = ReadRows<uint8_t>(work, s.scan.top, s.scan.bottom, classify);
                if (r == 2 && stoppedEarly) r = 1;
                r = work.close(r);
            }
        }
    }
    /* The closing row. */
    if (r == 1 && !ex.stopped()) {
        for (uint32_t i = 0; i < channels && r == 1 && !ex.stopped(); ++i) {
            ex.setChannel(&ch[i]);
            r = ex.row(ch[i], s.scan.bottom, true);
        }
        if (r == 1) r = progress.afterRow(static_cast<int64_t>(s.scan.bottom) - s.scan.top);
    }
    /* Stopped early or failed: what waits on open chains joins its objects
       list (and is freed with the result on failure). */
    for (uint32_t i = 0; i < channels; ++i) ex.unpark(ch[i], width);
    PoolReset(&pools->cracks);
    return r;
}

}  // namespace zzv

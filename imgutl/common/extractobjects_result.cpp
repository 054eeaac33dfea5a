/* Extraction exports: option checks, the result's records, the hole
   filters, finishing (child counts, flattening, sorting) and freeing. */
#define ZZV_MODULE "extractobjects"

#include "convertunsignedtosigned_utl.h"
#include "extractobjects.h"

namespace zzv {
namespace {

// Builds, filters, finishes and frees the result of an object extraction. The options are checked
// and turned into settings first; then one list set per colour, or a single set when there are no
// colours, is allocated from the pools of one allocator set owned by the root. After the
// extraction pass fills the lists, each set goes through at most one hole filter, and its lists
// are then finished. Optional lists exist only when rejected objects are kept and the matching
// filter is on, so later steps must accept null lists. Any failure releases the whole result at
// once.
ObjectListSet *NewListSet(ExtractAllocatorSet *s, uint32_t flags) {
    ObjectListSet *ls = PoolNew<ObjectListSet>(&s->listSets, kListSetSize);
    if (!ls) return nullptr;
    ls->Size = kListSetSize;
    const bool keep = flags & ZZV_EXTRACT_KEEP_REJECTED;
    bool ok = (ls->Objects = NewList(s)) != nullptr;
    if (ok && keep && (flags & ZZV_EXTRACT_MIN_SIZE)) ok = (ls->TooSmall = NewList(s)) != nullptr;
    if (ok && keep && (flags & ZZV_EXTRACT_MAX_SIZE)) ok = (ls->TooLarge = NewList(s)) != nullptr;
    if (ok && keep && (flags & ZZV_EXTRACT_HOLE_FILTER)) ok = (ls->Removed = NewList(s)) != nullptr;
    return ok ? ls : nullptr; /* the pools go with the set on failure */
}

/* A fresh root with its set and `count` list sets; null without memory
   (nothing kept). */
ExtractObjectsData *NewResult(uint32_t count, uint32_t flags, ExtractReleaseCallback release) {
    auto *root = static_cast<ExtractObjectsData *>(ZZV_ALLOC_ZEROED(1, sizeof(ExtractObjectsData)));
    if (!root) return nullptr;
    auto *set = static_cast<ExtractAllocatorSet *>(ZZV_ALLOC_ZEROED(1, sizeof(ExtractAllocatorSet)));
    if (!set) {
        ZZV_FREE(root);
        return nullptr;
    }
    // The set must be ready before the loop, because NewListSet takes its memory from the set's
    // pools.
    SetSetUp(set);
    set->release = release;
    root->Size = kRootSize;
    root->Allocators = set;
    for (uint32_t i = 0; i < count; ++i) {
        ObjectListSet *ls = NewListSet(set, flags);
        if (!ls) {
            // The reset frees every list set made so far together with its lists, so only the set
            // and the root remain to be freed here.
            SetReset(set);
            ZZV_FREE(set);
            ZZV_FREE(root);
            return nullptr;
        }
        ls->Previous = root->Last;
        if (root->Last)
            root->Last->Next = ls;
        else
            root->First = ls;
        root->Last = ls;
        ++root->Count;
    }
    return root;
}

/* Discards a removed object (the list it would go to is missing). */
void Place(ExtractAllocatorSet *s, ObjectList *removed, ExtractedObject *o) {
    if (removed)
        ListAppend(removed, o);
    else
        FreeObjectChain(s, o, 1);
}

/* Flag 0x40: children before their parent, siblings in list order; an
   object with at least `threshold` direct children is removed and its
   children join the end of the list that held it. */
int32_t HoleCountFilter(ExtractAllocatorSet *s, ObjectListSet *ls, uint32_t threshold) {
    // One list being walked. An explicit stack of these replaces recursion, so deeply nested
    // objects cost heap memory and not call stack.
    struct Frame {
        ObjectList *list;
        ExtractedObject *next;
        // Counts the objects the list held when the walk entered it. Children of removed objects
        // are appended to the same list, and without this count the walk would run on into them
        // and evaluate them a second time.
        uint32_t left;
        ExtractedObject *owner; /* whose children these are */
        ObjectList *ownerList;
    };
    KrnBlock<Frame> frames;
    uint32_t capacity = 64, depth = 0;
    if (!ZZV_BLOCK_ALLOC(frames, capacity)) return ZZV_ERR_NO_MEMORY;
    // Decides on one object whose own children are already settled. The children move out before
    // their list header is freed, and Children is cleared so that the object reaches Place without
    // a pointer to the freed header.
    auto evaluate = [&](ExtractedObject *o, ObjectList *in) {
        const uint32_t n = o->Children ? o->Children->Count : 0;
        // A threshold of 0 removes every object, including those without children.
        if (n < threshold) return;
        if (o->Children) {
            ListSplice(in, o->Children);
            PoolFree(&s->lists, o->Children);
            o->Children = nullptr;
        }
        ListUnlink(in, o);
        Place(s, ls->Removed, o);
    };
    frames[depth++] = Frame{ls->Objects, ls->Objects->First, ls->Objects->Count, nullptr, nullptr};
    while (depth) {
        Frame &f = frames[depth - 1];
        if (!f.left || !f.next) {
            Frame done = f;
            --depth;
            // The child list is used up, so its owner can be judged, and its count now includes
            // children promoted from below. With threshold 3, a parent of two children, one of
            // which has three leaves, loses that child and gains the leaves: 2 - 1 + 3 = 4, so the
            // parent is removed too.
            if (done.owner) evaluate(done.owner, done.ownerList);
            continue;
        }
        ExtractedObject *o = f.next;
        // The successor is taken before the object is evaluated, since evaluation may unlink it
        // and put it into another list.
        f.next = o->Next;
        --f.left;
        if (o->Children && o->Children->Count) {
            if (depth == capacity) {
                void *p = KrnRealloc(frames.get(), capacity * sizeof(Frame), 2 * capacity * sizeof(Frame), __LINE__,
                                     ZZV_MODULE);
                if (!p) return ZZV_ERR_NO_MEMORY;
                // The block gives up its old pointer before adopting the new one, so that it does
                // not free memory the reallocation has already dealt with. On failure it still
                // owns the old frames and frees them on return.
                frames.release();
                frames.adopt(static_cast<Frame *>(p), ZZV_MODULE);
                capacity *= 2;
            }
            // Read through the array again: after a reallocation the reference `f` points into the
            // old block.
            ObjectList *in = frames[depth - 1].list;
            frames[depth++] = Frame{o->Children, o->Children->First, o->Children->Count, o, in};
        } else {
            evaluate(o, f.list);
        }
    }
    return 1;
}

// The sides are widened before subtracting and multiplying: a box of 70000 by 70000 has an area of
// 4900000000, beyond 32 bits.
int64_t BoxArea(const RECT &r) {
    return (static_cast<int64_t>(r.right) - r.left) * (static_cast<int64_t>(r.bottom) - r.top);
}

/* Flag 0x80: top-level objects with at least `threshold` descendants are
   removed; their children (a frame's grandchildren) become top-level. */
int32_t DescendantFilter(ExtractAllocatorSet *s, ObjectListSet *ls, const ExtractSettings &st) {
    ObjectList *objects = ls->Objects;
    PtrStack<ExtractedObject *> queue; /* read front first through `head` */
    uint32_t head = 0;
    // The queue starts with the top-level objects, and objects promoted later are pushed behind
    // them, so each promoted object is tested in its turn as well.
    for (ExtractedObject *o = objects->First; o; o = o->Next)
        if (!queue.push(o)) return ZZV_ERR_NO_MEMORY;
    PtrStack<ExtractedObject *> walk;
    while (head < queue.size()) {
        ExtractedObject *o = queue[head++];
        bool remove;
        if (!o->Children) {
            // No child list means no descendants, which reaches the threshold only when that is 0.
            remove = st.holeThreshold == 0;
        } else {
            uint64_t total = 0;
            if (!walk.push(o)) return ZZV_ERR_NO_MEMORY;
            // Counts descendants at every depth, not the object itself. The stack is empty again
            // when the loop ends, so it can be reused for the next object.
            while (!walk.empty()) {
                ExtractedObject *x = walk.pop();
                if (!x->Children) continue;
                for (ExtractedObject *c = x->Children->First; c; c = c->Next) {
                    ++total;
                    if (!walk.push(c)) return ZZV_ERR_NO_MEMORY;
                }
            }
            remove = total >= st.holeThreshold;
        }
        if (!remove) continue;
        ListUnlink(objects, o);
        bool frame = false;
        if ((st.flags & ZZV_EXTRACT_FRAMES) && o->Children) {
            const int64_t w = static_cast<int64_t>(o->Rect.right) - o->Rect.left;
            const int64_t h = static_cast<int64_t>(o->Rect.bottom) - o->Rect.top;
            const int64_t box = w * h;
            // An empty box is never a frame, which also keeps the division below from dividing by
            // zero. A minSide of -1 switches the side check off.
            if (box > 0 && (st.minSide == -1 || (w >= st.minSide && h >= st.minSide))) {
                int64_t children = 0;
                for (ExtractedObject *c = o->Children->First; c; c = c->Next) children += BoxArea(c->Rect);
                // The share of the box not covered by the boxes of the direct children. A box of
                // 100 x 50 with child boxes adding up to 4600 gives (5000 - 4600) / 5000 = 0.08, a
                // frame at a ratio of 0.1 but not at 0.05.
                frame = static_cast<double>(box - children) / static_cast<double>(box) <= st.ratio;
            }
        }
        if (frame) {
            // The direct children stay attached to the frame and leave with it; only their own
            // children move up. Each is queued before the splice, while the list can still be
            // walked from its First to a null Next.
            for (ExtractedObject *c = o->Children->First; c; c = c->Next) {
                if (!c->Children) continue;
                for (ExtractedObject *g = c->Children->First; g; g = g->Next)
                    if (!queue.push(g)) return ZZV_ERR_NO_MEMORY;
                ListSplice(objects, c->Children);
                PoolFree(&s->lists, c->Children);
                c->Children = nullptr;
            }
        } else if (o->Children) {
            // An object that is not a frame passes its direct children up, and their subtrees stay
            // whole beneath them.
            for (ExtractedObject *c = o->Children->First; c; c = c->Next)
                if (!queue.push(c)) return ZZV_ERR_NO_MEMORY;
            ListSplice(objects, o->Children);
            PoolFree(&s->lists, o->Children);
            o->Children = nullptr;
        }
        Place(s, ls->Removed, o);
    }
    return 1;
}

/* Stable bottom-up merge sort of a list by top, then left. */
void SortList(ObjectList *l) {
    if (l->Count < 2) return;
    // A strict comparison, on which the stability of the merge rests: equal positions count as not
    // before.
    auto before = [](const ExtractedObject *a, const ExtractedObject *b) {
        return a->Rect.top < b->Rect.top || (a->Rect.top == b->Rect.top && a->Rect.left < b->Rect.left);
    };
    ExtractedObject *head = l->First;
    // The merge finds the ends of its runs by null Next pointers, and Previous is ignored until
    // the rebuild at the end.
    l->Last->Next = nullptr;
    // Sorted runs double in length with each pass: five objects take passes of width 1, 2 and 4.
    for (uint32_t width = 1; width < l->Count; width *= 2) {
        ExtractedObject *merged = nullptr, **tail = &merged;
        ExtractedObject *rest = head;
        while (rest) {
            ExtractedObject *a = rest, *b = a;
            // Cuts off run `a` of up to `width` objects, then a second run behind it, and
            // remembers the remainder. The second run may be shorter or missing at the end of the
            // list.
            for (uint32_t i = 1; i < width && b->Next; ++i) b = b->Next;
            ExtractedObject *bStart = b->Next;
            b->Next = nullptr;
            ExtractedObject *c = bStart;
            for (uint32_t i = 1; c && i < width && c->Next; ++i) c = c->Next;
            rest = c ? c->Next : nullptr;
            if (c) c->Next = nullptr;
            ExtractedObject *x = a, *y = bStart;
            while (x && y) {
                // On a tie the object from the earlier run goes first, which keeps equal objects
                // in their former order.
                if (before(y, x)) {
                    *tail = y;
                    y = y->Next;
                } else {
                    *tail = x;
                    x = x->Next;
                }
                tail = &(*tail)->Next;
            }
            *tail = x ? x : y;
            while (*tail) tail = &(*tail)->Next;
        }
        head = merged;
    }
    // The merge only maintained Next, so Previous and both ends of the list are restored here.
    ExtractedObject *prev = nullptr;
    for (ExtractedObject *o = head; o; o = o->Next) {
        o->Previous = prev;
        prev = o;
    }
    l->First = head;
    l->Last = prev;
}

/* Child counts, flattening (pre-order) or the same inside every children
   list, then the sort of the list itself. */
int32_t FinishList(ExtractAllocatorSet *s, ObjectList *l, uint32_t flags) {
    // Lists that the flags did not call for are null and count as finished.
    if (!l) return 1;
    if (flags & ZZV_EXTRACT_HIERARCHY) {
        if (flags & ZZV_EXTRACT_FLATTEN) {
            ExtractedObject *o = l->First;
            // Count grows inside the loop as children are spliced in right behind their parent, so
            // they are visited next and their own children are expanded in turn. A with child B, B
            // with child C, followed by D, becomes A, B, C, D with child counts 1, 1, 0, 0.
            for (uint32_t i = 0; o && i < l->Count; ++i, o = o->Next) {
                ObjectList *c = o->Children;
                if (!c) continue;
                // Taken before the list header is freed. It counts direct children only, not the
                // whole subtree.
                o->ChildCount = c->Count;
                o->Reserved60 = 0;
                if (c->Count) {
                    ExtractedObject *after = o->Next;
                    o->Next = c->First;
                    c->First->Previous = o;
                    c->Last->Next = after;
                    if (after)
                        after->Previous = c->Last;
                    else
                        l->Last = c->Last;
                    l->Count += c->Count;
                }
                PoolFree(&s->lists, c);
                o->Children = nullptr;
            }
        } else {
            // Visits the lists with a stack instead of recursion; the order does not matter, as
            // each list only has its own objects' counts filled in.
            PtrStack<ObjectList *> lists;
            if (!lists.push(l)) return ZZV_ERR_NO_MEMORY;
            while (!lists.empty()) {
                ObjectList *x = lists.pop();
                ExtractedObject *o = x->First;
                for (uint32_t i = 0; o && i < x->Count; ++i, o = o->Next) {
                    if (!o->Children) continue;
                    o->ChildCount = o->Children->Count;
                    o->Reserved60 = 0;
                    if (!lists.push(o->Children)) return ZZV_ERR_NO_MEMORY;
                }
            }
        }
    }
    // Runs after flattening, so a flattened list ends up ordered by position and no longer by
    // parent and child.
    if (flags & ZZV_EXTRACT_SORT) SortList(l);
    return 1;
}

// Also used for a result that failed halfway, so it accepts null lists and a root without an
// allocator set. The release callback needs the objects intact, hence the walk before the reset.
void FreeResult(ExtractObjectsData *root) {
    if (ExtractAllocatorSet *s = root->Allocators) {
        /* Every record lives in the set's pools, which the reset frees:
           the objects are walked only for the release callback. */
        for (ObjectListSet *ls = s->release ? root->First : nullptr; ls; ls = ls->Next) {
            ObjectList *lists[] = {ls->Objects, ls->TooSmall, ls->TooLarge, ls->Removed};
            for (ObjectList *l : lists) FreeList(s, l);
        }
        SetReset(s);
        ZZV_FREE(s);
    }
    ZZV_FREE(root);
}

/* Checks and settings of steps 4 ... 10 against the top-left view. */
int32_t Settle(const BitmapHandle *b, const ExtractObjectsOptionsEx *ex, ExtractSettings *s) {
    const ExtractObjectsOptions &o = ex->Options;
    uint32_t flags = o.Flags;
    RECT scan = {0, 0, b->Width, b->Height};
    // A missing or empty rectangle means the whole bitmap; any other is clipped to it.
    if (o.ScanRect && !KrnIsRectEmpty(o.ScanRect)) {
        const RECT &q = *o.ScanRect;
        scan.left = q.left > 0 ? q.left : 0;
        scan.top = q.top > 0 ? q.top : 0;
        scan.right = q.right < b->Width ? q.right : b->Width;
        scan.bottom = q.bottom < b->Height ? q.bottom : b->Height;
        // Clipping turns a rectangle beyond the edge inside out: on a bitmap 100 wide, 120 ... 150
        // becomes left 120, right 100 and is refused. One starting exactly at 100 passes with no
        // width.
        if (scan.right < scan.left || scan.bottom < scan.top) return ZZV_ERR_PARAMETER;
    }
    s->scan = scan;
    if (flags & ZZV_EXTRACT_MIN_SIZE) s->minSize = o.MinSize > 0 ? o.MinSize : 0;
    if (flags & ZZV_EXTRACT_MAX_SIZE) s->maxSize = o.MaxSize;
    if ((flags & ZZV_EXTRACT_MIN_SIZE) && (flags & ZZV_EXTRACT_MAX_SIZE) && s->maxSize < s->minSize)
        return ZZV_ERR_PARAMETER;
    if (flags & ZZV_EXTRACT_HOLE_FILTER) {
        // The flags build on each other: frames need the descendant filter, that needs the hole
        // filter, and that needs the hierarchy, because the filters work on child lists.
        if (!(flags & ZZV_EXTRACT_HIERARCHY)) return ZZV_ERR_PARAMETER;
        s->holeThreshold = o.HoleThreshold;
    } else if (!(flags & (ZZV_EXTRACT_MIN_SIZE | ZZV_EXTRACT_MAX_SIZE))) {
        // With no filter nothing can be rejected, so the flag is dropped rather than refused.
        flags &= ~ZZV_EXTRACT_KEEP_REJECTED;
    }
    if ((flags & ZZV_EXTRACT_DESCENDANTS) && !(flags & ZZV_EXTRACT_HOLE_FILTER)) return ZZV_ERR_PARAMETER;
    if (flags & ZZV_EXTRACT_FRAMES) {
        if (!(flags & ZZV_EXTRACT_DESCENDANTS)) return ZZV_ERR_PARAMETER;
        if (!(o.FillRatio >= 0.0 && o.FillRatio <= 1.0)) return ZZV_ERR_PARAMETER; /* NaN too */
        s->ratio = o.FillRatio;
        s->minSide = o.MinFrameSide;
    }
    if ((flags & ZZV_EXTRACT_FLATTEN) && !(flags & ZZV_EXTRACT_HIERARCHY)) return ZZV_ERR_PARAMETER;
    s->flags = flags;
    s->maxObjects = o.MaxObjects;
    s->accept = ex->Accept;
    s->perimeter1 = ex->Perimeter1;
    s->countdown = ex->Countdown;
    s->perimeter2 = ex->Perimeter2;
    return 1;
}

// Compares the low three bytes, red lowest, and ignores the top byte of the colour.
bool SameRgb(uint32_t colour, const RGBQUAD &e) {
    return (colour & 0xFF) == e.rgbRed && ((colour >> 8) & 0xFF) == e.rgbGreen && ((colour >> 16) & 0xFF) == e.rgbBlue;
}

/* Flag 0x200: the colour list (the caller's or one from the palette, in
   `owned`), and the 1-bit shortcut to extraction by brightness. */
int32_t SettleColours(const BitmapHandle *b, const ExtractObjectsOptions &o, ExtractSettings *s,
                      KrnBlock<ExtractColor> &owned) {
    RGBQUAD palette[256];
    int32_t entries = 0;
    if (b->Palette && b->BitsPerPixel <= 8) entries = KrnGetBitmapPalette(b, 0, 256, palette);
    // A failed palette read is treated as a palette without entries.
    if (entries < 0) entries = 0;
    if (s->flags & ZZV_EXTRACT_COLORS) {
        if (o.Colors) {
            if (o.ColorCount < 1 || o.ColorCount > 255) return ZZV_ERR_PARAMETER;
            if (o.Colors[0].Size != 12) return ZZV_ERR_STRUCT_SIZE;
            s->colors = o.Colors;
            s->colorCount = o.ColorCount;
        } else {
            // Without a list the count must be 0; the colours then come from the palette, one per
            // usable entry.
            if (o.ColorCount != 0) return ZZV_ERR_PARAMETER;
            if (b->ColorCount < 1 || b->ColorCount > 255 || !b->Palette || entries < 1) return ZZV_ERR_PARAMETER;
            const uint32_t n = static_cast<uint32_t>(b->ColorCount < entries ? b->ColorCount : entries);
            if (!ZZV_BLOCK_ALLOC_ZEROED(owned, n)) return ZZV_ERR_NO_MEMORY;
            for (uint32_t i = 0; i < n; ++i) {
                owned[i].Size = 12;
                // Red goes into the lowest byte: red 10, green 20, blue 30 give 0x1E140A, the
                // layout SameRgb expects.
                owned[i].Color = palette[i].rgbRed | (palette[i].rgbGreen << 8) | (palette[i].rgbBlue << 16);
            }
            s->colors = owned.get();
            s->colorCount = n;
        }
        if (b->BitsPerPixel == 1 && s->colorCount == 1 && b->Palette && entries >= 2) {
            if (SameRgb(s->colors[0].Color, palette[0])) {
                // A colour count of 0 marks extraction by brightness, for which the caller creates
                // a single list set.
                s->flags = (s->flags & ~ZZV_EXTRACT_COLORS) | ZZV_EXTRACT_INDEX0_FOREGROUND;
                s->colorCount = 0;
            } else if (SameRgb(s->colors[0].Color, palette[1])) {
                /* Index 1 is the foreground: chosen explicitly, whatever
                   entry 0 looks like. */
                s->flags &= ~ZZV_EXTRACT_COLORS;
                s->colorCount = 0;
                // Returns at once, because the general rule below would otherwise overwrite this
                // choice according to the blue value of entry 0.
                s->invertBits = true;
                return 1;
            }
        }
    }
    if (b->BitsPerPixel == 1 && !s->colorCount)
        s->invertBits =
            !(s->flags & ZZV_EXTRACT_INDEX0_FOREGROUND) && b->Palette && entries >= 1 && palette[0].rgbBlue == 255;
    return 1;
}

// Callers reach this with options in the extended form. All checks come before the result is
// allocated, so the early returns have nothing of it to free.
int32_t Extract(BitmapHandle *bitmap, const ExtractObjectsOptionsEx *options, ExtractObjectsData **result) {
    if (!bitmap) return ZZV_ERR_PARAMETER;
    if (bitmap->StructSize != ZZV_BITMAP_SIZE) return ZZV_ERR_STRUCT_SIZE;
    if (!options) return ZZV_ERR_PARAMETER;
    if (options->Size != 76) return ZZV_ERR_STRUCT_SIZE;
    if (options->Options.Size != 52 || options->Options.Reserved != 0) return ZZV_ERR_STRUCT_SIZE;
    if (!result) return ZZV_ERR_PARAMETER;
    const int32_t checked = CheckBitmap(bitmap);
    if (checked != 1) return checked;

    /* Another view perspective is worked in a private top-left copy: the
       caller's bitmap is only read. */
    TopLeftView view;
    int32_t r;
    {
        StatusSuspended quiet;
        r = view.open(bitmap);
    }
    if (r != 1) return r;
    BitmapHandle *b = view.view();

    ExtractSettings s;
    if ((r = Settle(b, options, &s)) != 1) return r;
    KrnBlock<ExtractColor> owned;
    if ((r = SettleColours(b, options->Options, &s, owned)) != 1) return r;

    // One list set per colour, and one in total when no colour list is used.
    ExtractObjectsData *root = NewResult(s.colorCount ? s.colorCount : 1, s.flags, options->Release);
    if (!root) return ZZV_ERR_NO_MEMORY;
    r = WithUnsignedData(b, [&]() -> int32_t {
        int32_t q = RunPass(root->Allocators, root, s, b);
        // The first failure ends the loop, and `q` carries its code out.
        for (ObjectListSet *ls = root->First; q == 1 && ls; ls = ls->Next) {
            // The descendant filter is tested first because its flag is only accepted together
            // with the hole filter flag; with both set, it replaces the plain child count.
            if (s.flags & ZZV_EXTRACT_DESCENDANTS)
                q = DescendantFilter(root->Allocators, ls, s);
            else if (s.flags & ZZV_EXTRACT_HOLE_FILTER)
                q = HoleCountFilter(root->Allocators, ls, s.holeThreshold);
            ObjectList *lists[] = {ls->Removed, ls->TooLarge, ls->Objects, ls->TooSmall};
            for (ObjectList *l : lists)
                if (q == 1) q = FinishList(root->Allocators, l, s.flags);
        }
        if (q == 1) {
            void *user = nullptr;
            // The callback's answer becomes the result, so even at 100 percent anything but 1
            // discards the finished extraction.
            if (StatusCallback cb = KrnGetStatusCallback(&user)) q = cb(100, user);
        }
        return q;
    });
    if (r != 1) {
        FreeResult(root);
        return r;
    }
    /* Stored only once every step, the back-conversion included, succeeded. */
    *result = root;
    KrnNotifyBitmapChanged(bitmap);
    return 1;
}

}  // namespace
}  // namespace zzv

using namespace zzv;

// Wraps plain options in the extended form. The cleared fields leave all callbacks null, and the
// foreground flag is masked out, so this entry cannot select index 0 directly.
ZZV_API(int32_t) V_IntExtractObjectsBitmap(BitmapHandle *bitmap, const ExtractObjectsOptions *options,
                                           ExtractObjectsData **result) {
    if (!options) return ZZV_ERR_PARAMETER;
    if (options->Size != 52 || options->Reserved != 0) return ZZV_ERR_STRUCT_SIZE;
    ExtractObjectsOptionsEx ex;
    memset(&ex, 0, sizeof ex);
    ex.Size = 76;
    ex.Options = *options;
    ex.Options.Flags &= ~ZZV_EXTRACT_INDEX0_FOREGROUND;
    return Extract(bitmap, &ex, result);
}

// Passes the extended options on unchanged, with callbacks and the foreground flag, and leaves
// every check to Extract.
ZZV_API(int32_t) V_IntExtractObjectsBitmap_Internal(BitmapHandle *bitmap, const ExtractObjectsOptionsEx *options,
                                                    ExtractObjectsData **result) {
    return Extract(bitmap, options, result);
}

// The root is validated before anything is freed, and a refused root leaves the caller's pointer
// as it was. After a successful free the pointer is null, so it does not dangle.
ZZV_API(int32_t) V_IntExtractObjects_FreeData(ExtractObjectsData **data) {
    if (!data) return ZZV_ERR_PARAMETER;
    const int32_t r = ValidateRoot(*data);
    if (r != 1) return r;
    FreeResult(*data);
    *data = nullptr;
    return 1;
}

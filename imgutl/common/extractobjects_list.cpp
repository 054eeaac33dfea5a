/* Operations on an extraction result: add, move, remove and filter
   objects, content bounds through a spatial index, and run building. */
#define ZZV_MODULE "extractobjects"

#include <algorithm>

#include "extractobjects.h"

namespace zzv {
namespace {

/* Checks of modes 0 ... 3 shared by add and move; for modes 2 and 3 the
   target child list is made when missing. *target receives the list. */
int32_t ResolveTarget(ExtractAllocatorSet *s, ObjectList *list, const ExtractedObject *object,
                      ExtractedObject *reference, uint32_t mode, ObjectList **target) {
    // Only modes 0 to 3 exist. Modes 0 and 1 place the object among siblings, after or before
    // `reference`. Modes 2 and 3 make it a child of `reference`, in Children or Children2.
    if (mode > 3) return ZZV_ERR_PARAMETER;
    if (mode <= 1) {
        // Here the list must come from the caller, while `reference` may be null and then means an
        // end of the list. It may not be the object itself, which cannot be its own neighbour.
        if (!list) return ZZV_ERR_PARAMETER;
        if (list->Size != kListSize) return ZZV_ERR_STRUCT_SIZE;
        if (reference && reference->Size != kObjectSize) return ZZV_ERR_STRUCT_SIZE;
        if (reference == object) return ZZV_ERR_PARAMETER;
        *target = list;
        return 1;
    }
    if (!reference) return ZZV_ERR_PARAMETER;
    if (reference->Size != kObjectSize) return ZZV_ERR_STRUCT_SIZE;
    if (reference == object) return ZZV_ERR_PARAMETER;
    ObjectList **slot = mode == 2 ? &reference->Children : &reference->Children2;
    // The new list is stored in `reference` at once, so it stays attached even if the caller's
    // next step fails. NewList is reached only when the slot is empty; an existing child list is
    // kept and checked below.
    if (!*slot && !(*slot = NewList(s))) return ZZV_ERR_NO_MEMORY;
    const int32_t r = ValidateList(*slot);
    if (r != 1) return r;
    *target = *slot;
    return 1;
}

// Links `o` into `l` and overwrites both of its links in every branch. Mode 1 puts it before
// `ref`, or at the front without one; mode 0 puts it after `ref`, or at the end; modes 2 and 3
// append. `ref` has to be a member of `l`, since nothing here looks for it.
void Insert(ObjectList *l, ExtractedObject *o, ExtractedObject *ref, uint32_t mode) {
    // In an empty list there is no neighbour to link to, so `ref` and the mode play no part. A
    // move reaches this branch too when it takes the only object out of a list and puts it back
    // into the same one.
    if (l->Count == 0) {
        o->Previous = o->Next = nullptr;
        l->First = l->Last = o;
    } else if (mode == 1) {
        ExtractedObject *at = ref ? ref : l->First;
        o->Next = at;
        o->Previous = at->Previous;
        if (at->Previous) at->Previous->Next = o;
        at->Previous = o;
        // First moves only when the new object went in front of it. Before any other member the
        // old head stays, and the link from at->Previous is what makes the new object reachable.
        if (l->First == at) l->First = o;
    } else {
        ExtractedObject *at = (mode == 0 && ref) ? ref : l->Last;
        o->Previous = at;
        o->Next = at->Next;
        if (at->Next) at->Next->Previous = o;
        at->Next = o;
        if (l->Last == at) l->Last = o;
    }
    ++l->Count;
}

/* Whether moving `object` under `reference` (modes 2, 3) or into `list`
   (modes 0, 1) would put it inside its own subtree. -1 without memory. */
int32_t MakesCycle(ExtractedObject *object, const ObjectList *list, const ExtractedObject *reference, uint32_t mode) {
    // The subtree is walked with a stack of its own instead of recursion, so deep nesting costs
    // heap memory and not call stack.
    PtrStack<ExtractedObject *> todo;
    if (!todo.push(object)) return ZZV_ERR_NO_MEMORY;
    while (!todo.empty()) {
        ExtractedObject *x = todo.pop();
        // The object itself is popped first, so a `reference` equal to it counts as a cycle as
        // well. For modes 0 and 1 the test is on the lists instead: a destination list owned by
        // any object of the subtree is refused.
        if (mode >= 2 && x == reference) return 1;
        ObjectList *lists[] = {x->Children, x->Children2};
        for (ObjectList *l : lists) {
            if (!l) continue;
            if (mode <= 1 && l == list) return 1;
            ExtractedObject *c = l->First;
            for (uint32_t i = 0; i < l->Count && c; ++i, c = c->Next)
                if (!todo.push(c)) return ZZV_ERR_NO_MEMORY;
        }
    }
    return 0;
}

// Adds to ValidateRoot the demand for an allocator set, because the callers take objects, lists or
// runs from its pools or give them back.
int32_t RootWithSet(const ExtractObjectsData *root) {
    const int32_t r = ValidateRoot(root);
    if (r != 1) return r;
    return root->Allocators ? 1 : ZZV_ERR_PARAMETER;
}

/* ---- Content index ---- */

/* Frees the tree without memory of its own: a node with a first child is
   rotated right until the walk stands on a node without one, which goes,
   and the walk moves to its second child. */
void ReleaseIndex(ExtractAllocatorSet *s, ContentIndexNode *n) {
    // Example: A has the leaves B and C. B becomes the top with A as its second child, and A loses
    // its first child. Then B goes, then A, then C. Each rotation takes one node off a first-child
    // chain, so the loop ends.
    while (n) {
        if (ContentIndexNode *f = n->first) {
            n->first = f->second;
            f->second = n;
            n = f;
            continue;
        }
        // The second child is read before the node goes back to the pool, because the node's
        // memory may not be used after that.
        ContentIndexNode *next = n->second;
        NodeRelease(&n->objects);
        PoolFree(&s->indexNodes, n);
        n = next;
    }
}

ContentIndexNode *NewIndexNode(ExtractAllocatorSet *s) {
    auto *n = PoolNew<ContentIndexNode>(&s->indexNodes, kIndexNodeSize);
    if (!n) return nullptr;
    n->size = kIndexNodeSize;
    // The list draws on mergeNodes, the same pool from which BuildIndex takes the list nodes.
    n->objects.pool = &s->mergeNodes;
    // The empty rectangle is the start value for Unite, whose first non-empty operand then
    // replaces it as a whole.
    KrnSetRectEmpty(&n->rect);
    return n;
}

ExtractedObject *NodeObject(const ListNode *n) {
    return reinterpret_cast<ExtractedObject *>(static_cast<uintptr_t>(n->value));
}

/* The kernel's rectangle rules, inline for the index walks. */
inline bool RectEmpty(const RECT &r) { return r.right <= r.left || r.bottom <= r.top; }
// Right and bottom are exclusive, so rectangles that only touch do not overlap: one ending at x =
// 10 and one starting at x = 10 share no pixel. An empty rectangle overlaps nothing.
inline bool Overlap(const RECT &a, const RECT &b) {
    return !RectEmpty(a) && !RectEmpty(b) && a.left < b.right && b.left < a.right && a.top < b.bottom &&
           b.top < a.bottom;
}
inline void Unite(RECT &u, const RECT &r) {
    // An empty rectangle adds no pixels, so its coordinates must not stretch the union.
    if (RectEmpty(r)) return;
    if (RectEmpty(u)) {
        u = r;
        return;
    }
    u.left = std::min(u.left, r.left);
    u.top = std::min(u.top, r.top);
    u.right = std::max(u.right, r.right);
    u.bottom = std::max(u.bottom, r.bottom);
}

/* An object while the index is built: its rectangle beside it, so that
   the splits read one flat array. */
struct IndexItem {
    RECT rect;
    ExtractedObject *object;
};

/* A node being split and its objects, items[begin, end). */
struct IndexTask {
    ContentIndexNode *node;
    uint32_t begin, end;
};

/* Splits node t as the index rules say, reordering its items (stable) into
   first child | staying | second child. 0 when no split moves objects
   apart, 1 after a split, -1 without memory. */
int32_t SplitNode(ExtractAllocatorSet *s, IndexItem *items, IndexItem *scratch, const IndexTask &t, IndexTask *a,
                  IndexTask *b, uint32_t *stayBegin) {
    const uint32_t count = t.end - t.begin;
    // This return comes before any use of `scratch`, which BuildIndex leaves null when there is
    // only one item.
    if (count < 2) return 0;
    int64_t sumX = 0, sumY = 0;
    for (uint32_t i = t.begin; i < t.end; ++i) {
        const RECT &r = items[i].rect;
        sumX += static_cast<int64_t>(r.left) + r.right;
        sumY += static_cast<int64_t>(r.top) + r.bottom;
    }
    // The mean of the objects' centres: each item adds left + right, twice its centre, hence the
    // division by 2 * count. For x ranges [0, 10) and [20, 30) that is (10 + 50) / 4 = 15. The
    // sums are 64-bit because many 32-bit coordinates would overflow.
    const int64_t cx = sumX / (2 * static_cast<int64_t>(count)), cy = sumY / (2 * static_cast<int64_t>(count));
    uint32_t sx = 0, sy = 0, hFirst = 0, hSecond = 0, vFirst = 0, vSecond = 0;
    for (uint32_t i = t.begin; i < t.end; ++i) {
        const RECT &r = items[i].rect;
        // sx and sy count the objects that a vertical cut at cx or a horizontal cut at cy would go
        // through. Those belong to neither side and would stay in the node, where each query that
        // reaches it has to test them.
        sx += r.left <= cx && cx < r.right;
        sy += r.top <= cy && cy < r.bottom;
        hFirst += r.bottom <= cy;
        hSecond += r.top > cy;
        vFirst += r.right <= cx;
        vSecond += r.left > cx;
    }
    const RECT &nr = t.node->rect;
    const int64_t nw = static_cast<int64_t>(nr.right) - nr.left, nh = static_cast<int64_t>(nr.bottom) - nr.top;
    // The cut that goes through fewer objects wins. On a tie the longer side of the node is
    // divided, and a square node gets the vertical cut.
    const bool horizontal = (sx == sy && nw < nh) || (sx != sy && sy < sx);
    const uint32_t toFirst = horizontal ? hFirst : vFirst, toSecond = horizontal ? hSecond : vSecond;
    // A side that received every object would be split the same way again without end, and a cut
    // that moves nothing gains nothing. Past this line both children hold fewer objects than the
    // node, so the splitting ends. One child may still be empty.
    if (toFirst == count || toSecond == count || toFirst + toSecond == 0) return 0;
    ContentIndexNode *na = NewIndexNode(s), *nb = na ? NewIndexNode(s) : nullptr;
    if (!nb) {
        if (na) PoolFree(&s->indexNodes, na);
        return ZZV_ERR_NO_MEMORY;
    }
    // The children are attached only once both exist, so ReleaseIndex never finds half a split
    // after a failure.
    t.node->first = na;
    t.node->second = nb;
    // Write positions of the three groups, known in advance from the counts. With 5 items, 2 to
    // the first child and 1 to the second, they start at 0, 2 and 4. Each group is filled in input
    // order, which keeps the split stable.
    uint32_t f = 0, m = toFirst, l = count - toSecond;
    for (uint32_t i = t.begin; i < t.end; ++i) {
        const RECT &r = items[i].rect;
        const int v = horizontal ? (r.bottom <= cy ? 1
                                    : r.top > cy   ? 2
                                                   : 0)
                                 : (r.right <= cx ? 1
                                    : r.left > cx ? 2
                                                  : 0);
        if (v == 1) {
            // A child's rectangle grows from its own objects and is not half of the parent's, so
            // it stays tight and a query can skip the gaps between objects.
            Unite(na->rect, r);
            scratch[f++] = items[i];
        } else if (v == 2) {
            Unite(nb->rect, r);
            scratch[l++] = items[i];
        } else {
            scratch[m++] = items[i];
        }
    }
    // `scratch` is filled from 0 whatever t.begin is, and copied back before another node is
    // split. One buffer of n items therefore serves the whole tree.
    memcpy(items + t.begin, scratch, count * sizeof(IndexItem));
    *a = IndexTask{na, t.begin, t.begin + toFirst};
    *b = IndexTask{nb, t.end - toSecond, t.end};
    *stayBegin = t.begin + toFirst;
    return 1;
}

/* The index over items[0, n), reordered on the way: the tree is split on
   the flat array, then every node receives its own objects as list nodes. */
int32_t BuildIndex(ExtractAllocatorSet *s, IndexItem *items, uint32_t n, ContentIndexNode **out) {
    ContentIndexNode *root = NewIndexNode(s);
    if (!root) return ZZV_ERR_NO_MEMORY;
    IndexItem *scratch = nullptr;
    int32_t r = 1;
    if (n > 1 && !(scratch = static_cast<IndexItem *>(KrnAlloc(n, sizeof(IndexItem), __LINE__, ZZV_MODULE))))
        r = ZZV_ERR_NO_MEMORY;
    for (uint32_t i = 0; i < n; ++i) Unite(root->rect, items[i].rect);
    PtrStack<IndexTask> todo, held; /* held: the objects each node keeps */
    if (r == 1 && !todo.push(IndexTask{root, 0, n})) r = ZZV_ERR_NO_MEMORY;
    while (r == 1 && !todo.empty()) {
        const IndexTask t = todo.pop();
        IndexTask a{}, b{};
        // Without a split these defaults stand and the node keeps its whole range. After one it
        // keeps only what lies between the two children's ranges, which may be nothing.
        uint32_t stay = t.begin, stayEnd = t.end;
        const int32_t q = SplitNode(s, items, scratch, t, &a, &b, &stay);
        if (q < 0) {
            r = q;
            break;
        }
        if (q == 1) {
            stayEnd = b.begin;
            if (!todo.push(a) || !todo.push(b)) r = ZZV_ERR_NO_MEMORY;
        }
        // This range is final although splitting goes on: the children reorder only their own
        // ranges, which do not touch it.
        if (r == 1 && stay < stayEnd && !held.push(IndexTask{t.node, stay, stayEnd})) r = ZZV_ERR_NO_MEMORY;
    }
    /* The list nodes, whichever the pool's free list hands out, are given
       out in address order along the nodes in split order, so that a walk
       down the tree reads them forwards. */
    PtrStack<ListNode *> nodes;
    // All list nodes are taken before the first is linked. If the pool runs out, the index nodes
    // still have empty lists, so the nodes taken so far are freed here once and ReleaseIndex does
    // not meet them again.
    for (uint32_t i = 0; i < n && r == 1; ++i) {
        ListNode *k = nullptr;
        if ((r = NodeTake(&s->mergeNodes, nullptr, &k)) == 1 && !nodes.push(k)) {
            PoolFree(&s->mergeNodes, k);
            r = ZZV_ERR_NO_MEMORY;
        }
    }
    if (r == 1) {
        if (n) std::sort(&nodes[0], &nodes[0] + n);
        // The ranges in `held` are disjoint and together cover items[0, n), so `next` ends at
        // exactly n and no node is left over.
        uint32_t next = 0;
        for (uint32_t h = 0; h < held.size(); ++h) {
            NodeList &l = held[h].node->objects;
            for (uint32_t i = held[h].begin; i < held[h].end; ++i) {
                ListNode *k = nodes[next++];
                k->value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(items[i].object));
                k->prev = l.last;
                k->next = nullptr;
                if (l.last)
                    l.last->next = k;
                else
                    l.first = k;
                l.last = k;
                ++l.count;
            }
        }
    } else {
        for (uint32_t i = 0; i < nodes.size(); ++i) PoolFree(&s->mergeNodes, nodes[i]);
    }
    if (scratch) KrnFree(scratch, __LINE__, ZZV_MODULE);
    if (r != 1) {
        ReleaseIndex(s, root);
        return r;
    }
    *out = root;
    return 1;
}

/* The pixels of a query's result so far, as (left, top, right, bottom)
   starting from an empty sentinel: the first pixel sets it, later ones
   extend it, without a branch per point. */
struct Bound {
    int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    // A pixel sets `right` to at least its own x + 1, which is above INT32_MIN. That value
    // therefore means that no pixel was added, and the result is the empty rectangle at the
    // origin.
    RECT rect() const { return right == INT32_MIN ? RECT{0, 0, 0, 0} : RECT{left, top, right, bottom}; }
};

/* Grows `acc` by the pixels of x's contour inside q (not empty); whether
   any was. Each edge designates the pixel of the object's own kind beside
   it: on its left for an object, on its right for a hole. */
inline bool AddContourPixels(const ExtractedObject *x, const RECT &q, Bound &acc) {
    static const int32_t objDx[4] = {0, -1, -1, 0}, objDy[4] = {-1, -1, 0, 0};
    static const int32_t holeDx[4] = {0, 0, -1, -1}, holeDy[4] = {0, -1, -1, 0};
    const ObjectContour *c = x->Contour;
    if (!c) return false;
    // Example for a point at (5, 7) with direction 0: an object marks the pixel (5, 6), a hole the
    // pixel (5, 7).
    const int32_t *dx = x->Kind ? holeDx : objDx, *dy = x->Kind ? holeDy : objDy;
    bool any = false;
    const ContourPoint *p = c->First;
    for (uint32_t i = 0; i < c->Count && p; ++i, p = p->Next) {
        const uint32_t d = p->Direction & 3u;
        // Computed in 64 bits, because the offset of -1 would overflow a coordinate at the lower
        // end of the 32-bit range.
        const int64_t x64 = static_cast<int64_t>(p->X) + dx[d], y64 = static_cast<int64_t>(p->Y) + dy[d];
        const bool in = (x64 >= q.left) & (x64 < q.right) & (y64 >= q.top) & (y64 < q.bottom);
        const int32_t px = static_cast<int32_t>(x64), py = static_cast<int32_t>(y64); /* exact when in */
        // A point outside the query offers the sentinel value, which min and max ignore. The
        // additions of 1 below cannot overflow, as px and py count only when they are less than
        // the query's exclusive edges.
        acc.left = std::min(acc.left, in ? px : INT32_MAX);
        acc.top = std::min(acc.top, in ? py : INT32_MAX);
        acc.right = std::max(acc.right, in ? px + 1 : INT32_MIN);
        acc.bottom = std::max(acc.bottom, in ? py + 1 : INT32_MIN);
        any |= in;
    }
    return any;
}

/* Overlap with a query known not to be empty, without branches. */
inline bool OverlapQuery(const RECT &r, const RECT &q) {
    return (r.left < r.right) & (r.top < r.bottom) & (r.left < q.right) & (q.left < r.right) & (r.top < q.bottom) &
           (q.top < r.bottom);
}

/* A query runs in rounds so that the loads of one round are in flight
   together rather than one after the other: the tree walk gathers the
   candidates of every overlapping node and prefetches their rectangles;
   the candidates are tested and the hits' contours, then their first
   points, prefetched; then the contour pixels are added. A child is pushed
   only when its rectangle overlaps the query. Hits are counted in any
   order: the result is a union, and the snapping looks only at a single
   hit or contributor. The stacks serve every query of a call. */
struct Lane {
    PtrStack<const ContentIndexNode *> nodes;
    PtrStack<const ExtractedObject *> objects; /* candidates, then hits */
};

struct QueryStacks {
    Lane lane;
    PtrStack<const ExtractedObject *> nested; /* second child lists */
};

/* One step of the walk: a node popped, its overlapping children pushed,
   its objects gathered as candidates with their rectangles prefetched. */
int32_t WalkStep(Lane &lane, const RECT &q) {
    const ContentIndexNode *n = lane.nodes.pop();
    if (n->first || n->second) {
        // Room for both children is made first, because put reports no failure that could be
        // tested here.
        if (!lane.nodes.reserve(2)) return ZZV_ERR_NO_MEMORY;
        const ContentIndexNode *kids[2] = {n->first, n->second};
        for (const ContentIndexNode *k : kids) {
            if (!k) continue;
            lane.nodes.put(k, OverlapQuery(k->rect, q));
            /* The next level and the node's list, read when k is popped. */
            __builtin_prefetch(k->first);
            __builtin_prefetch(k->objects.first);
        }
    }
    // The node's own objects are taken without a test, since its rectangle also covers its
    // children's objects and says little about these. QueryBound sorts them out afterwards.
    for (const ListNode *k = n->objects.first; k; k = k->next) {
        const ExtractedObject *o = NodeObject(k);
        __builtin_prefetch(&o->Rect);
        if (!lane.objects.push(o)) return ZZV_ERR_NO_MEMORY;
    }
    return 1;
}

/* The bound of one query from the lane's hits. */
int32_t FinishQuery(Lane &lane, PtrStack<const ExtractedObject *> &nested, ContentBound *b, int32_t margin) {
    Bound acc;
    const RECT q = b->Query;
    const uint32_t hits = lane.objects.size();
    uint32_t contributors = 0;
    const ExtractedObject *hit = nullptr, *contributor = nullptr;
    for (uint32_t i = 0; i < hits; ++i) {
        const ExtractedObject *o = lane.objects[i];
        hit = o;
        // Only pixels along contours are added. They suffice for the objects' outlines, but a
        // query that lies wholly inside an object meets no contour, so that object is a hit
        // without being a contributor.
        bool contributed = AddContourPixels(o, q, acc);
        if (o->Children2) {
            if (!nested.push(o)) return ZZV_ERR_NO_MEMORY;
            // Descends through Children2 at every depth; Children is not followed. What the nested
            // objects add is credited to the hit at the top, so a hit counts at most once as a
            // contributor.
            while (!nested.empty()) {
                const ObjectList *l = nested.pop()->Children2;
                if (!l) continue;
                const ExtractedObject *c = l->First;
                for (uint32_t j = 0; j < l->Count && c; ++j, c = c->Next) {
                    contributed |= AddContourPixels(c, q, acc);
                    if (c->Children2 && !nested.push(c)) return ZZV_ERR_NO_MEMORY;
                }
            }
        }
        if (contributed) {
            ++contributors;
            contributor = o;
        }
    }
    // Leaves the stack empty for the next query, which appends its candidates to the same one.
    lane.objects.resize(0);
    RECT result = acc.rect();
    // Snapping needs one unambiguous object: the only hit, or the only one of several hits that
    // added pixels. A margin of 0 turns it off.
    if (margin != 0 && (hits == 1 || contributors == 1)) {
        const RECT r = (hits == 1 ? hit : contributor)->Rect;
        // With -1 the object's whole rectangle is the result, even where it extends beyond the
        // query or no contour pixel lay inside.
        if (margin == -1) {
            result = r;
        } else if (margin > 0) {
            RECT grown = result;
            // The rectangle replaces the result only if it exceeds it by at most the margin on
            // each side. With a result of (10, 10, 20, 20) and a margin of 2, (9, 10, 21, 20) fits
            // into (8, 8, 22, 22) and is taken, while (5, 10, 20, 20) is not.
            KrnInflateRect(&grown, margin, margin);
            if (KrnRectContainsRect(&grown, &r)) result = r;
        }
    }
    b->Result = result;
    return 1;
}

int32_t QueryBound(const ContentIndexNode *index, ContentBound *b, int32_t margin, QueryStacks &st) {
    Lane &lane = st.lane;
    const RECT q = b->Query;
    /* An empty query overlaps nothing and walks nothing. */
    if (Overlap(index->rect, q) && !lane.nodes.push(index)) return ZZV_ERR_NO_MEMORY;
    while (!lane.nodes.empty())
        if (const int32_t r = WalkStep(lane, q); r != 1) return r;
    PtrStack<const ExtractedObject *> &cand = lane.objects;
    // The hits are packed in place: each candidate is written at `kept`, which advances only for a
    // hit. `kept` never passes j, so no unread candidate is overwritten.
    uint32_t kept = 0;
    for (uint32_t j = 0; j < cand.size(); ++j) {
        const ExtractedObject *o = cand[j];
        __builtin_prefetch(o->Contour);
        cand[kept] = o;
        kept += OverlapQuery(o->Rect, q) ? 1u : 0u;
    }
    cand.resize(kept);
    for (uint32_t j = 0; j < kept; ++j)
        if (const ObjectContour *c = cand[j]->Contour) {
            __builtin_prefetch(c->First);
            // Fetches the bytes after the first 64 as well. A prefetch does not fault on a bad
            // address, so First needs no check.
            __builtin_prefetch(reinterpret_cast<const char *>(c->First) + 64);
        }
    return FinishQuery(lane, st.nested, b, margin);
}

/* ---- Runs ---- */

int32_t BuildRuns(ExtractAllocatorSet *s, ExtractedObject *object, bool rows) {
    // Runs come from where contours cross a line. Every crossing in the object and its subtree is
    // marked, the marks are sorted by line and position, and each pair bounds a run. A row with
    // object edges at 2 and 9 and hole edges at 4 and 6 gives [2, 4) and [6, 9), 5 pixels in all.
    const RECT box = object->Rect;
    PtrStack<uint64_t> marks;
    PtrStack<ExtractedObject *> todo;
    if (!todo.push(object)) return ZZV_ERR_NO_MEMORY;
    for (uint32_t at = 0; at < todo.size(); ++at) {
        ExtractedObject *x = todo[at];
        if (const ObjectContour *c = x->Contour) {
            const ContourPoint *p = c->First;
            for (uint32_t i = 0; i < c->Count && p; ++i, p = p->Next) {
                const uint8_t d = p->Direction & 3u;
                int64_t line, pos;
                if (rows) {
                    // Only edges that run up or down cross a row. A step down from Y passes row Y,
                    // a step up passes row Y - 1. For columns the same holds with X and the
                    // horizontal edges.
                    if (d != ZZV_DIR_NORTH && d != ZZV_DIR_SOUTH) continue;
                    line = d == ZZV_DIR_SOUTH ? p->Y : static_cast<int64_t>(p->Y) - 1;
                    pos = p->X;
                    if (line < box.top || line >= box.bottom) continue;
                    // Counted from the edge of the box, the line is not negative and fits the
                    // upper half of the key. The range check above must therefore come first.
                    line -= box.top;
                } else {
                    if (d != ZZV_DIR_EAST && d != ZZV_DIR_WEST) continue;
                    line = d == ZZV_DIR_EAST ? p->X : static_cast<int64_t>(p->X) - 1;
                    pos = p->Y;
                    if (line < box.left || line >= box.right) continue;
                    line -= box.left;
                }
                // Flipping the sign bit makes the unsigned order of the keys match the signed
                // order of the positions: -1 becomes 0x7FFFFFFF and 0 becomes 0x80000000. posOf
                // flips it back.
                const uint64_t key = (static_cast<uint64_t>(line) << 32) | (static_cast<uint32_t>(pos) ^ 0x80000000u);
                if (!marks.push(key)) return ZZV_ERR_NO_MEMORY;
            }
        }
        ObjectList *lists[] = {x->Children, x->Children2};
        for (ObjectList *l : lists) {
            if (!l) continue;
            ExtractedObject *c = l->First;
            for (uint32_t i = 0; i < l->Count && c; ++i, c = c->Next)
                if (!todo.push(c)) return ZZV_ERR_NO_MEMORY;
        }
    }
    // The list is made even if there are no marks. The object then has an empty list instead of
    // none, and CalcRegion does not build it again.
    RunList *list = PoolNew<RunList>(&s->runLists, kRunListSize);
    if (!list) return ZZV_ERR_NO_MEMORY;
    list->Size = kRunListSize;
    uint64_t total = 0;
    const uint32_t n = marks.size();
    if (n) std::sort(&marks[0], &marks[0] + n);
    auto posOf = [](uint64_t k) { return static_cast<int32_t>(static_cast<uint32_t>(k) ^ 0x80000000u); };
    for (uint32_t i = 0; i + 1 < n;) {
        const uint32_t line = static_cast<uint32_t>(marks[i] >> 32);
        uint32_t j = i;
        while (j < n && static_cast<uint32_t>(marks[j] >> 32) == line) ++j;
        for (uint32_t k = i; k + 1 < j; k += 2) {
            const int32_t a = posOf(marks[k]), b = posOf(marks[k + 1]);
            // Two marks at the same position enclose no pixels, so they make no run.
            if (b <= a) continue;
            ObjectRun *last = list->Last;
            const int32_t l = static_cast<int32_t>(line) + (rows ? box.top : box.left);
            /* Touching runs of one line are one run. */
            if (last && (rows ? last->Rect.top == l && last->Rect.right == a
                              : last->Rect.left == l && last->Rect.bottom == a)) {
                if (rows)
                    last->Rect.right = b;
                else
                    last->Rect.bottom = b;
                total += static_cast<uint32_t>(b - a);
                continue;
            }
            ObjectRun *run = PoolNew<ObjectRun>(&s->runs, kRunSize);
            if (!run) {
                // The runs made so far hang only on this list, which the object does not have yet.
                // Freeing them and the list leaves the object as it was.
                for (ObjectRun *x = list->First; x;) {
                    ObjectRun *next = x->Next;
                    PoolFree(&s->runs, x);
                    x = next;
                }
                PoolFree(&s->runLists, list);
                return ZZV_ERR_NO_MEMORY;
            }
            run->Size = kRunSize;
            run->Rect = rows ? RECT{a, l, b, l + 1} : RECT{l, a, l + 1, b};
            run->Previous = last;
            if (last)
                last->Next = run;
            else
                list->First = run;
            list->Last = run;
            ++list->Count;
            total += static_cast<uint32_t>(b - a);
        }
        i = j;
    }
    list->Total = static_cast<uint32_t>(total);
    if (rows)
        object->RowRuns = list;
    else
        object->ColumnRuns = list;
    return 1;
}

}  // namespace
}  // namespace zzv

using namespace zzv;

// Copies the caller's object into the root's pool and links the copy. The original stays with the
// caller and is not referred to afterwards; `added` is optional and receives the copy.
ZZV_API(int32_t) V_IntExtractObjects_AddObject(ExtractObjectsData *root, ObjectList *list,
                                               const ExtractedObject *object, ExtractedObject *reference, uint32_t mode,
                                               ExtractedObject **added) {
    int32_t r = RootWithSet(root);
    if (r != 1) return r;
    if ((r = ValidateObjectFields(object)) != 1) return r;
    // The copy below takes the pointers as they are, so a contour, runs or children would belong
    // to two objects. Only an object without links and attachments is accepted.
    if (object->Previous || object->Next || object->Contour || object->RowRuns || object->ColumnRuns ||
        object->Children || object->Children2)
        return ZZV_ERR_PARAMETER;
    // Only the low byte counts, so 0x102 is mode 2.
    mode &= 0xFFu;
    ObjectList *target = nullptr;
    if ((r = ResolveTarget(root->Allocators, list, object, reference, mode, &target)) != 1) return r;
    auto *o = static_cast<ExtractedObject *>(PoolAllocate(&root->Allocators->objects, kObjectSize));
    if (!o) return ZZV_ERR_NO_MEMORY;
    memcpy(o, object, kObjectSize);
    // In modes 2 and 3 `reference` is the parent and not a member of the target list, so it must
    // not reach Insert as a neighbour.
    Insert(target, o, mode <= 1 ? reference : nullptr, mode);
    if (added) *added = o;
    return 1;
}

// Relinks the object itself, with everything attached to it, and copies nothing. `source` has to
// be the list that holds it, because it is unlinked from there.
ZZV_API(int32_t) V_IntExtractObjects_MoveObject(ExtractObjectsData *root, ObjectList *source, ExtractedObject *object,
                                                ObjectList *destination, ExtractedObject *reference, uint32_t mode) {
    int32_t r = RootWithSet(root);
    if (r != 1) return r;
    if ((r = ValidateList(source)) != 1) return r;
    if ((r = ValidateObjectFields(object)) != 1) return r;
    mode &= 0xFFu;
    // Tested before the cycle check, which takes every mode above 1 as a move under `reference`.
    // The check in turn precedes ResolveTarget, so a refused cycle does not leave a new child list
    // behind.
    if (mode > 3) return ZZV_ERR_PARAMETER;
    /* Into its own subtree would make a cycle that no walk leaves. */
    if ((r = MakesCycle(object, destination, reference, mode)) != 0) return r == 1 ? ZZV_ERR_PARAMETER : r;
    ObjectList *target = nullptr;
    if ((r = ResolveTarget(root->Allocators, destination, object, reference, mode, &target)) != 1) return r;
    // Nothing after this line can fail, so a refused move leaves the object where it was.
    // Unlinking comes before inserting because both lists may be the same.
    ListUnlink(source, object);
    Insert(target, object, mode <= 1 ? reference : nullptr, mode);
    return 1;
}

ZZV_API(int32_t) V_IntExtractObjects_RemoveObject(ExtractObjectsData *root, ObjectList *list, ExtractedObject *object) {
    int32_t r = RootWithSet(root);
    if (r != 1) return r;
    if ((r = ValidateList(list)) != 1) return r;
    if (!object) return ZZV_ERR_PARAMETER;
    // The object leaves the list before it is freed, so its neighbours no longer point to it. The
    // count of 1 limits the freeing to this one object of the chain.
    ListUnlink(list, object);
    FreeObjectChain(root->Allocators, object, 1);
    return 1;
}

// Drops the objects of one list by the width and height of their rectangles; the objects nested in
// them are not measured and share their fate. A negative limit is no limit.
ZZV_API(int32_t) V_IntExtractObjects_FilterList(ExtractObjectsData *root, ObjectList *list,
                                                FilterListOptions *options) {
    int32_t r = RootWithSet(root);
    if (r != 1) return r;
    if (!list) return ZZV_ERR_PARAMETER;
    if ((r = ValidateList(list)) != 1) return r;
    if (!options) return ZZV_ERR_PARAMETER;
    if (options->Size != 20) return ZZV_ERR_STRUCT_SIZE;
    const int32_t mn = options->MinSize, mx = options->MaxSize;
    if (mn >= 0 && mx >= 0 && mx < mn) return ZZV_ERR_PARAMETER;
    ExtractAllocatorSet *s = root->Allocators;
    ObjectList *removed = nullptr;
    if (options->Flags & 0x1u) {
        // The list of removed objects is made before the early return below, so a caller who asks
        // for it gets one even if nothing is dropped.
        if (!(removed = NewList(s))) return ZZV_ERR_NO_MEMORY;
        options->Removed = removed;
    }
    const bool invert = options->Flags & 0x2u;
    // Without limits the filter drops nothing, but inverted it drops everything, so that case has
    // to run through the loop.
    if (list->Count == 0 || (mn < 0 && mx < 0 && !invert)) return 1;
    ExtractedObject *o = list->First;
    for (uint32_t i = 0, n = list->Count; i < n && o; ++i) {
        // Read before the object is dropped, as freeing it or appending it to `removed` makes its
        // own link useless for this walk.
        ExtractedObject *next = o->Next;
        const int64_t w = static_cast<int64_t>(o->Rect.right) - o->Rect.left;
        const int64_t h = static_cast<int64_t>(o->Rect.bottom) - o->Rect.top;
        // Too small means that both sides are at most the minimum, too large that one side exceeds
        // the maximum. With 5 and 100, 5x5 and 101x3 are dropped and 5x6 stays. The inverted test
        // is the exact negation and drops just what would have stayed.
        bool drop;
        if (!invert)
            drop = (mn >= 0 && w <= mn && h <= mn) || (mx >= 0 && (w > mx || h > mx));
        else
            drop = (mn < 0 || w > mn || h > mn) && (mx < 0 || (w <= mx && h <= mx));
        if (drop) {
            ListUnlink(list, o);
            if (removed)
                ListAppend(removed, o);
            else
                FreeObjectChain(s, o, 1);
        }
        o = next;
    }
    return 1;
}

// Answers each query from an index over the given objects, or over the top-level objects of all
// list sets when none are given. Results go into the Result field of each bound.
ZZV_API(int32_t) V_IntExtractObjects_CalcContentBound(ExtractObjectsData *root, ContentBound *bounds, uint32_t count,
                                                      ContentBoundOptions *options) {
    int32_t r = ValidateRoot(root);
    if (r != 1) return r;
    if (!bounds || count == 0) return ZZV_ERR_PARAMETER;
    if (bounds[0].Size != 36) return ZZV_ERR_STRUCT_SIZE;
    if (!options) return ZZV_ERR_PARAMETER;
    if (options->Size != 24) return ZZV_ERR_STRUCT_SIZE;
    const bool keep = options->Flags & 0x1u;
    // A kept index from an earlier call is used as it is, and the objects in the options are then
    // neither checked nor read. It holds object pointers and rectangles from the time it was
    // built, so it must be cleared before those objects are moved, changed or removed.
    const bool given = keep && options->Index;
    if (given) {
        if (options->Index->size != kIndexNodeSize) return ZZV_ERR_STRUCT_SIZE;
    } else {
        // An array and its count have to come together or both be absent; absent means the whole
        // root.
        if ((options->Objects == nullptr) != (options->ObjectCount == 0)) return ZZV_ERR_PARAMETER;
        if (options->Objects && (r = ValidateObject(options->Objects[0], true)) != 1) return r;
    }
    if (!root->Allocators) return ZZV_ERR_PARAMETER;
    ExtractAllocatorSet *s = root->Allocators;
    ContentIndexNode *index = options->Index;
    if (!given) {
        auto each = [&](auto f) -> int32_t {
            if (options->Objects) {
                for (uint32_t i = 0; i < options->ObjectCount; ++i)
                    if (int32_t q = f(options->Objects[i]); q != 1) return q;
                return 1;
            }
            for (ObjectListSet *ls = root->First; ls; ls = ls->Next) {
                if (!ls->Objects) continue;
                ExtractedObject *o = ls->Objects->First;
                for (uint32_t i = 0; i < ls->Objects->Count && o; ++i, o = o->Next)
                    if (int32_t q = f(o); q != 1) return q;
            }
            return 1;
        };
        /* One walk over the objects checks them and gathers them. */
        PtrStack<IndexItem> items;
        r = each([&](ExtractedObject *o) {
            const int32_t q = ValidateDeepContours(o);
            if (q != 1) return q;
            return items.push(IndexItem{o->Rect, o}) ? 1 : ZZV_ERR_NO_MEMORY;
        });
        if (r != 1) return r;
        // With no objects the index is a single node with an empty rectangle, and each query then
        // yields an empty result.
        if ((r = BuildIndex(s, items.size() ? &items[0] : nullptr, items.size(), &index)) != 1) return r;
    }
    {
        QueryStacks st;
        for (uint32_t i = 0; i < count && r == 1; ++i) r = QueryBound(index, &bounds[i], options->Margin, st);
    }
    // An index built here goes to the caller only when asked for and when all queries succeeded;
    // otherwise it is released. One that was passed in stays with the caller even after an error.
    if (!given) {
        if (keep && r == 1)
            options->Index = index;
        else
            ReleaseIndex(s, index);
    }
    return r;
}

// Releases an index that CalcContentBound kept. The root has to be the one it was built with,
// since the nodes go back to that root's pools.
ZZV_API(int32_t) V_IntExtractObjects_ClearInternalCache(ExtractObjectsData *root, ContentBoundOptions *options) {
    int32_t r = ValidateRoot(root);
    if (r != 1) return r;
    if (!options) return ZZV_ERR_PARAMETER;
    if (options->Size != 24) return ZZV_ERR_STRUCT_SIZE;
    if (!options->Index) return 1;
    if (options->Index->size != kIndexNodeSize) return ZZV_ERR_STRUCT_SIZE;
    if (!root->Allocators) return ZZV_ERR_PARAMETER;
    ReleaseIndex(root->Allocators, options->Index);
    // Cleared so that a second call finds nothing to release and the next CalcContentBound builds
    // a new index.
    options->Index = nullptr;
    return 1;
}

// Attaches row runs (flag 1), column runs (flag 2) or both to each object. The runs cover the
// object's subtree, but the nested objects get no lists of their own.
ZZV_API(int32_t) V_IntExtractObjects_CalcRegion(ExtractObjectsData *root, ExtractedObject **objects, uint32_t count,
                                                CalcRegionOptions *options) {
    int32_t r = RootWithSet(root);
    if (r != 1) return r;
    if (!objects || count == 0 || !options) return ZZV_ERR_PARAMETER;
    if (options->Size != 8) return ZZV_ERR_STRUCT_SIZE;
    if ((r = ValidateObject(objects[0], true)) != 1) return r;
    if (!(options->Flags & 0x3u)) return ZZV_ERR_PARAMETER;
    // All objects are checked before the first run is built, so a bad one late in the array does
    // not leave the earlier ones half done.
    for (uint32_t i = 0; i < count; ++i)
        if ((r = ValidateDeepContours(objects[i])) != 1) return r;
    void *user = nullptr;
    StatusCallback cb = KrnGetStatusCallback(&user);
    // Rounded up, so the step is at least 1 and the callback gets at most 99 before the end. For
    // 250 objects the step is 3: it is called at 3, 6 and so on up to 249, with 1 to 83, and
    // finally with 100.
    const uint32_t step = (count + 99) / 100;
    for (uint32_t i = 0; i < count; ++i) {
        ExtractedObject *o = objects[i];
        // Existing runs are kept, so an object listed twice is built once. The same holds for a
        // later call, even if the contours have changed since.
        if ((options->Flags & 0x1u) && !o->RowRuns && (r = BuildRuns(root->Allocators, o, true)) != 1) return r;
        if ((options->Flags & 0x2u) && !o->ColumnRuns && (r = BuildRuns(root->Allocators, o, false)) != 1) return r;
        // A callback result other than 1 stops the work and becomes the return value. The runs
        // built up to then stay with their objects.
        if (cb && i > 0 && i % step == 0 && (r = cb(static_cast<int32_t>(i / step), user)) != 1) return r;
    }
    return cb ? cb(100, user) : 1;
}

/* ---- Record kit --------------------------------------------------------
   What a worker that hands linked records to its caller needs beyond the
   row kit: record-size validation of the extraction result, the iterative
   free of object chains, list linking, a growable pointer stack from the
   kernel allocator, a read-only row walk and raw 1-bit rows.
   Each module defines ZZV_MODULE before including this header. */
#ifndef ZZV_RECORD_KIT_H
#define ZZV_RECORD_KIT_H

#include <string.h>

#include "bufferedallocator.h"
#include "imgproc_walk.h"

namespace zzv {

/* ---- Validation (-13 for a missing record, -789 for a wrong size) ---- */

inline int32_t ValidateRunList(const RunList *r) {
    if (!r) return 1;
    if (r->Size != kRunListSize) return ZZV_ERR_STRUCT_SIZE;
    if (r->Count && (!r->First || r->First->Size != kRunSize)) return ZZV_ERR_STRUCT_SIZE;
    return 1;
}

inline int32_t ValidateObjectFields(const ExtractedObject *o) {
    if (!o) return ZZV_ERR_PARAMETER;
    if (o->Size != kObjectSize) return ZZV_ERR_STRUCT_SIZE;
    if (o->Contour && o->Contour->Size != kContourSize) return ZZV_ERR_STRUCT_SIZE;
    int32_t r = ValidateRunList(o->RowRuns);
    if (r == 1) r = ValidateRunList(o->ColumnRuns);
    return r;
}

inline int32_t ValidateList(const ObjectList *l) {
    if (!l) return ZZV_ERR_PARAMETER;
    if (l->Size != kListSize) return ZZV_ERR_STRUCT_SIZE;
    if (l->Count == 0) return 1;
    return ValidateObjectFields(l->First);
}

inline int32_t ValidateObject(const ExtractedObject *o, bool children) {
    int32_t r = ValidateObjectFields(o);
    if (r != 1 || !children) return r;
    if (o->Children) return ValidateList(o->Children);
    if (o->Children2) return ValidateList(o->Children2);
    return 1;
}

inline int32_t ValidateRoot(const ExtractObjectsData *root) {
    if (!root) return ZZV_ERR_PARAMETER;
    if (root->Size != kRootSize) return ZZV_ERR_STRUCT_SIZE;
    if (!root->First && !root->Last && root->Count == 0) return 1;
    if (!root->Allocators) return ZZV_ERR_PARAMETER;
    if (root->Allocators->size != kSetSize) return ZZV_ERR_STRUCT_SIZE;
    if (root->Count == 0) return 1;
    const ObjectListSet *s = root->First;
    if (!s) return ZZV_ERR_PARAMETER;
    if (s->Size != kListSetSize || s->Reserved != 0) return ZZV_ERR_STRUCT_SIZE;
    const ObjectList *lists[] = {s->Objects, s->TooSmall, s->TooLarge, s->Removed};
    for (const ObjectList *l : lists) {
        if (!l) continue;
        const int32_t r = ValidateList(l);
        if (r != 1) return r;
    }
    return 1;
}

/* ---- A growable stack of pointers (kernel blocks) ---- */
template <class T>
class PtrStack {
public:
    PtrStack() = default;
    PtrStack(const PtrStack &) = delete;
    PtrStack &operator=(const PtrStack &) = delete;
    ~PtrStack() {
        if (items_) KrnFree(items_, __LINE__, ZZV_MODULE);
    }
    bool push(T v) {
        if (size_ == capacity_ && !grow()) return false;
        items_[size_++] = v;
        return true;
    }
    /* Room for `extra` more items, so that put() needs no check. */
    bool reserve(uint32_t extra) {
        while (capacity_ - size_ < extra)
            if (!grow()) return false;
        return true;
    }
    /* Stores v and keeps it when `keep`: a push without a branch, after
       reserve(). */
    void put(T v, bool keep) {
        items_[size_] = v;
        size_ += keep ? 1u : 0u;
    }
    T pop() { return items_[--size_]; }
    T &top() { return items_[size_ - 1]; }
    T &operator[](uint32_t i) { return items_[i]; }
    bool empty() const { return size_ == 0; }
    uint32_t size() const { return size_; }
    void resize(uint32_t n) { size_ = n < size_ ? n : size_; } /* shrinks only */

private:
    bool grow() {
        const uint32_t grown = capacity_ ? capacity_ * 2 : 64;
        if (grown > 0x0FFFFFFFu) return false;
        void *p = KrnRealloc(items_, capacity_ * sizeof(T), grown * sizeof(T), __LINE__, ZZV_MODULE);
        if (!p) return false;
        items_ = static_cast<T *>(p);
        capacity_ = grown;
        return true;
    }
    T *items_ = nullptr;
    uint32_t size_ = 0, capacity_ = 0;
};

/* Deep contour validation: the object and, at every depth, the objects of
   its children lists have a contour with points (-13 else); -1 without
   memory for the walk. */
inline int32_t ValidateDeepContours(const ExtractedObject *o) {
    if (o && !o->Children) /* the common case, without a walk */
        return o->Contour && o->Contour->First && o->Contour->Count ? 1 : ZZV_ERR_PARAMETER;
    PtrStack<const ExtractedObject *> todo;
    if (!todo.push(o)) return ZZV_ERR_NO_MEMORY;
    while (!todo.empty()) {
        const ExtractedObject *x = todo.pop();
        if (!x || !x->Contour || !x->Contour->First || x->Contour->Count == 0) return ZZV_ERR_PARAMETER;
        if (!x->Children) continue;
        const ExtractedObject *c = x->Children->First;
        for (uint32_t i = 0; i < x->Children->Count && c; ++i, c = c->Next)
            if (!todo.push(c)) return ZZV_ERR_NO_MEMORY;
    }
    return 1;
}

/* ---- Lists of objects ---- */

inline void ListAppend(ObjectList *l, ExtractedObject *o) {
    o->Next = nullptr;
    o->Previous = l->Count ? l->Last : nullptr;
    if (l->Count)
        l->Last->Next = o;
    else
        l->First = o;
    l->Last = o;
    ++l->Count;
}

inline void ListUnlink(ObjectList *l, ExtractedObject *o) {
    ExtractedObject *next = o->Next;
    ExtractedObject *prev = o->Previous;
    const bool wasFirst = l->First == o;
    if (wasFirst) {
        l->First = next;
        if (next) next->Previous = nullptr;
    } else {
        if (prev) prev->Next = next;
        if (next) next->Previous = prev;
    }
    if (l->Last == o) l->Last = wasFirst ? nullptr : prev;
    o->Previous = o->Next = nullptr;
    if (l->Count) --l->Count;
}

/* Moves every object of `from` to the end of `to`; `from` becomes empty. */
inline void ListSplice(ObjectList *to, ObjectList *from) {
    if (!from->Count) return;
    ExtractedObject *o = from->First;
    for (uint32_t i = 0, n = from->Count; i < n && o; ++i) {
        ExtractedObject *next = o->Next;
        ListAppend(to, o);
        o = next;
    }
    from->First = from->Last = nullptr;
    from->Count = 0;
}

inline ObjectList *NewList(ExtractAllocatorSet *s) {
    ObjectList *l = PoolNew<ObjectList>(&s->lists, kListSize);
    if (l) l->Size = kListSize;
    return l;
}

/* Frees `count` objects following next links from `first`, each with its
   contour, runs and both child lists (taken over into the work), the
   release callback first for non-zero user data. Iterative, allocates
   nothing. */
inline void FreeObjectChain(ExtractAllocatorSet *s, ExtractedObject *first, uint32_t count) {
    if (!first || !count) return;
    ExtractedObject *tail = first;
    uint32_t remaining = 1;
    while (remaining < count && tail->Next) {
        tail = tail->Next;
        ++remaining;
    }
    ExtractedObject *o = first;
    while (remaining && o) {
        if (o->UserData && s->release) s->release(o);
        o->UserData = 0;
        if (ObjectContour *c = o->Contour) {
            ContourPoint *p = c->First;
            for (uint32_t i = 0; i < c->Count && p; ++i) {
                ContourPoint *next = p->Next;
                PoolFree(&s->points, p);
                p = next;
            }
            c->First = c->Last = nullptr;
            c->Count = 0;
            PoolFree(&s->contours, c);
            o->Contour = nullptr;
        }
        RunList *runLists[] = {o->RowRuns, o->ColumnRuns};
        for (RunList *rl : runLists) {
            if (!rl) continue;
            ObjectRun *r = rl->First;
            for (uint32_t i = 0; i < rl->Count && r; ++i) {
                ObjectRun *next = r->Next;
                PoolFree(&s->runs, r);
                r = next;
            }
            PoolFree(&s->runLists, rl);
        }
        o->RowRuns = o->ColumnRuns = nullptr;
        ObjectList *childLists[] = {o->Children, o->Children2};
        for (ObjectList *cl : childLists) {
            if (!cl) continue;
            if (cl->Count && cl->First) {
                tail->Next = cl->First;
                ExtractedObject *t = cl->First;
                ++remaining;
                for (uint32_t i = 1; i < cl->Count && t->Next; ++i) {
                    t = t->Next;
                    ++remaining;
                }
                tail = t;
            }
            PoolFree(&s->lists, cl);
        }
        o->Children = o->Children2 = nullptr;
        ExtractedObject *next = --remaining ? o->Next : nullptr;
        PoolFree(&s->objects, o);
        o = next;
    }
}

inline void FreeList(ExtractAllocatorSet *s, ObjectList *l) {
    if (!l) return;
    FreeObjectChain(s, l->First, l->Count);
    PoolFree(&s->lists, l);
}

/* ---- Raw 1-bit rows ----
   The bytes of a 1-bit row from the byte holding column `left`, straight
   from the bitmap's memory when the descriptor allows it (conventional
   memory, none of flags 0x100, 0x4000, 0x8000, data present, the row
   inside the storage), else through KrnGetBitmapRowPart. The bitmap is
   held with KrnAccessBitmap while open. */
class BitRows {
public:
    BitRows() = default;
    BitRows(const BitRows &) = delete;
    BitRows &operator=(const BitRows &) = delete;
    ~BitRows() { close(); }
    int32_t open(BitmapHandle *b, int32_t left, int32_t right) {
        close();
        int32_t r = KrnAccessBitmap(b, &state_);
        if (r != 1) {
            KrnReleaseBitmap(b, state_, r);
            return r;
        }
        bitmap_ = b;
        first_ = left & ~7;
        bytes_ = static_cast<uint32_t>((static_cast<int64_t>(right) - first_ + 7) / 8);
        direct_ = (b->Flags & 0x2u) && !(b->Flags & (0x100u | 0x4000u | 0x8000u)) && b->KrnData && b->BytesPerLine > 0;
        if (!ZZV_BLOCK_ALLOC(row_, bytes_ ? bytes_ : 1)) return ZZV_ERR_NO_MEMORY;
        return 1;
    }
    uint32_t bytes() const { return bytes_; }
    /* Null with *result set on a failed read. */
    const uint8_t *row(int32_t y, int32_t *result) {
        *result = 1;
        if (!bytes_) return row_.get();
        const int64_t at = static_cast<int64_t>(y) * bitmap_->BytesPerLine + first_ / 8;
        if (direct_ && at >= 0 && at + bytes_ <= static_cast<int64_t>(bitmap_->KrnDataSize))
            return bitmap_->KrnData + at;
        const int32_t n = KrnGetBitmapRowPart(bitmap_, row_.get(), y, first_, bytes_);
        if (n < 1) {
            *result = n < 0 ? n : ZZV_ERR_INVALID_BITMAP;
            return nullptr;
        }
        if (static_cast<uint32_t>(n) < bytes_) memset(row_.get() + n, 0, bytes_ - static_cast<uint32_t>(n));
        return row_.get();
    }
    void close() {
        if (bitmap_) KrnReleaseBitmap(bitmap_, state_, 1);
        bitmap_ = nullptr;
        row_.reset();
    }

private:
    BitmapHandle *bitmap_ = nullptr;
    uint32_t state_ = 0;
    int32_t first_ = 0;
    uint32_t bytes_ = 0;
    bool direct_ = false;
    KrnBlock<uint8_t> row_;
};

}  // namespace zzv

#endif

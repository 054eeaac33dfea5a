/* Fixed-size pools for the records of an extraction result: elements come
   from the kernel in chunks of 1024 and are recycled through a LIFO free
   list; nothing goes back to the kernel before the pool is reset. The
   twelve pools of one result live in its ExtractAllocatorSet. One thread at
   a time per set. */
#ifndef ZZV_BUFFEREDALLOCATOR_H
#define ZZV_BUFFEREDALLOCATOR_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "rudari.h"
#include "zuzivozod/objects.h"

namespace zzv {

constexpr uint32_t kChunkElements = 1024;
constexpr const char *kAllocatorModule = "bufferedallocator";

struct AllocatorChunk {
    AllocatorChunk *next; /* older chunk */
    uint8_t *elements;    /* 1024 x S bytes, null until obtained */
};
static_assert(sizeof(AllocatorChunk) == 8, "AllocatorChunk");

struct BufferedAllocator {
    AllocatorChunk *chunks; /* newest first */
    uint32_t usedInChunk;
    void *freeList;
    uint32_t capacity;
    uint32_t live;
};
static_assert(sizeof(BufferedAllocator) == 20, "BufferedAllocator");

inline void PoolSetUp(BufferedAllocator *p) {
    p->chunks = nullptr;
    p->usedInChunk = kChunkElements;
    p->freeList = nullptr;
    p->capacity = 0;
    p->live = 0;
}

/* An element of `size` bytes (contents undefined), or null when the kernel
   allocator fails; a chunk whose block could not be had stays linked and
   the next call tries the block again. */
inline void *PoolAllocate(BufferedAllocator *p, uint32_t size) {
    if (p->freeList) {
        void *e = p->freeList;
        void *next;
        memcpy(&next, e, sizeof next);
        p->freeList = next;
        /* Freed elements lie anywhere: the next one's link is fetched
           while the caller fills this one. */
        __builtin_prefetch(next, 1);
        ++p->live;
        return e;
    }
    if (p->usedInChunk >= kChunkElements) {
        auto *c = static_cast<AllocatorChunk *>(KrnAllocZeroed(1, sizeof(AllocatorChunk), __LINE__, kAllocatorModule));
        if (!c) return nullptr;
        c->next = p->chunks;
        p->chunks = c;
        p->capacity += kChunkElements;
        p->usedInChunk = 0;
    }
    AllocatorChunk *c = p->chunks;
    if (!c->elements) {
        c->elements = static_cast<uint8_t *>(KrnAllocZeroed(kChunkElements, size, __LINE__, kAllocatorModule));
        if (!c->elements) return nullptr;
    }
    void *e = c->elements + static_cast<size_t>(p->usedInChunk) * size;
    ++p->usedInChunk;
    ++p->live;
    return e;
}

inline void PoolFree(BufferedAllocator *p, void *e) {
    if (!e) return;
    memcpy(e, &p->freeList, sizeof(void *));
    p->freeList = e;
    --p->live;
}

/* Frees every chunk (block, then header, newest first) and sets the pool
   up again: every element handed out becomes invalid. */
inline void PoolReset(BufferedAllocator *p) {
    AllocatorChunk *c = p->chunks;
    while (c) {
        AllocatorChunk *older = c->next;
        if (c->elements) KrnFree(c->elements, __LINE__, kAllocatorModule);
        KrnFree(c, __LINE__, kAllocatorModule);
        c = older;
    }
    PoolSetUp(p);
}

/* A 12-byte list node of pools 8 ... 10. */
struct ListNode {
    ListNode *prev;
    ListNode *next;
    uint32_t value;
};
static_assert(sizeof(ListNode) == 12, "ListNode");

struct NodeList {
    ListNode *first;
    ListNode *last;
    uint32_t count;
    BufferedAllocator *pool;
};
static_assert(sizeof(NodeList) == 16, "NodeList");

/* A node from `pool` with `value` (when given): 1, -1 without memory, -13
   for a null out pointer. */
inline int32_t NodeTake(BufferedAllocator *pool, const uint32_t *value, ListNode **out) {
    if (!out) return -13;
    auto *n = static_cast<ListNode *>(PoolAllocate(pool, sizeof(ListNode)));
    if (!n) return -1;
    n->prev = n->next = nullptr;
    n->value = value ? *value : 0;
    *out = n;
    return 1;
}

inline int32_t NodeAppend(NodeList *list, const uint32_t *value) {
    ListNode *n = nullptr;
    const int32_t r = NodeTake(list->pool, value, &n);
    if (r != 1) return r;
    n->prev = list->last;
    if (list->last)
        list->last->next = n;
    else
        list->first = n;
    list->last = n;
    ++list->count;
    return 1;
}

inline void NodeRelease(NodeList *list) {
    ListNode *n = list->first;
    for (uint32_t i = 0; i < list->count && n; ++i) {
        ListNode *next = n->next;
        PoolFree(list->pool, n);
        n = next;
    }
    list->first = list->last = nullptr;
    list->count = 0;
}

/* Record sizes of the pools. */
enum : uint32_t {
    kObjectSize = 72,
    kListSize = 16,
    kPointSize = 21,
    kContourSize = 32,
    kListSetSize = 32,
    kRunSize = 28,
    kRunListSize = 20,
    kIndexNodeSize = 44,
    kNodeSize = 12,
    kCrackSize = 37,
    kRootSize = 20,
    kSetSize = 248,
};

}  // namespace zzv

/* The twelve pools of one result (248 bytes). */
struct ExtractAllocatorSet {
    uint32_t size; /* 248 */
    zzv::BufferedAllocator objects;
    ExtractReleaseCallback release;
    zzv::BufferedAllocator lists;
    zzv::BufferedAllocator points;
    zzv::BufferedAllocator contours;
    zzv::BufferedAllocator listSets;
    zzv::BufferedAllocator runs;
    zzv::BufferedAllocator runLists;
    zzv::BufferedAllocator indexNodes;
    zzv::BufferedAllocator boundNodes; /* 12-byte nodes: content bound stacks */
    zzv::BufferedAllocator mergeNodes; /* 12-byte nodes: merging, region building */
    zzv::BufferedAllocator rowNodes;   /* 12-byte nodes: per-row run lists */
    zzv::BufferedAllocator cracks;
};
static_assert(sizeof(ExtractAllocatorSet) == 248, "ExtractAllocatorSet");
static_assert(offsetof(ExtractAllocatorSet, objects) == 4, "pool 0");
static_assert(offsetof(ExtractAllocatorSet, release) == 24, "release callback");
static_assert(offsetof(ExtractAllocatorSet, lists) == 28, "pool 1");
static_assert(offsetof(ExtractAllocatorSet, points) == 48, "pool 2");
static_assert(offsetof(ExtractAllocatorSet, contours) == 68, "pool 3");
static_assert(offsetof(ExtractAllocatorSet, listSets) == 88, "pool 4");
static_assert(offsetof(ExtractAllocatorSet, runs) == 108, "pool 5");
static_assert(offsetof(ExtractAllocatorSet, runLists) == 128, "pool 6");
static_assert(offsetof(ExtractAllocatorSet, indexNodes) == 148, "pool 7");
static_assert(offsetof(ExtractAllocatorSet, boundNodes) == 168, "pool 8");
static_assert(offsetof(ExtractAllocatorSet, mergeNodes) == 188, "pool 9");
static_assert(offsetof(ExtractAllocatorSet, rowNodes) == 208, "pool 10");
static_assert(offsetof(ExtractAllocatorSet, cracks) == 228, "pool 11");

/* One node of the content index (44 bytes, pool 7). */
struct ContentIndexNode {
    uint32_t size; /* 44 */
    ContentIndexNode *first;
    ContentIndexNode *second;
    RECT rect;
    zzv::NodeList objects; /* values: ExtractedObject pointers (pool 9) */
};
static_assert(sizeof(ContentIndexNode) == 44, "ContentIndexNode");

namespace zzv {

inline void SetSetUp(ExtractAllocatorSet *s) {
    s->size = kSetSize;
    s->release = nullptr;
    BufferedAllocator *pools[] = {&s->objects,    &s->lists,      &s->points,   &s->contours,
                                  &s->listSets,   &s->runs,       &s->runLists, &s->indexNodes,
                                  &s->boundNodes, &s->mergeNodes, &s->rowNodes, &s->cracks};
    for (BufferedAllocator *p : pools) PoolSetUp(p);
}

inline void SetReset(ExtractAllocatorSet *s) {
    BufferedAllocator *pools[] = {&s->objects,    &s->lists,      &s->points,   &s->contours,
                                  &s->listSets,   &s->runs,       &s->runLists, &s->indexNodes,
                                  &s->boundNodes, &s->mergeNodes, &s->rowNodes, &s->cracks};
    for (BufferedAllocator *p : pools) PoolReset(p);
}

/* Typed allocation from a pool, the size field written. */
template <class T>
inline T *PoolNew(BufferedAllocator *p, uint32_t size) {
    void *e = PoolAllocate(p, size);
    if (!e) return nullptr;
    memset(e, 0, size);
    return static_cast<T *>(e);
}

}  // namespace zzv

#endif

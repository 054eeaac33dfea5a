/* Tracked memory: every block carries a header with the module, line, size
   and kind it was allocated with; live blocks are kept in a list (for the
   leak listing) and a set (so that frees of unknown pointers are refused
   without touching them). One mutex guards the list and the set; the
   system allocation, zero fill and free run outside it. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "rudari_internal.h"

namespace {

constexpr uint32_t kHeaderMagic = 0x4B4C4252u;
constexpr uint32_t kGlobalMagic = 0x4C424C47u;
constexpr uint64_t kMaxBlock = 0x7FFFFFFFu;

/* 64 bytes, so that the block behind it stays 16-byte aligned. */
struct BlockHeader {
    uint32_t magic;
    uint32_t kind;
    uint32_t size;
    int32_t line;
    void *raw;
    BlockHeader *prev;
    BlockHeader *next;
    uint32_t tracked;
    uint32_t capacity; /* bytes of the raw allocation */
    char module[28];
};
static_assert(sizeof(BlockHeader) == 64, "block header keeps 16-byte alignment");

/* A movable global block: a stable handle over a tracked data block. */
struct GlobalHandle {
    uint32_t magic;
    void *data;
    uint32_t bytes;
    int32_t locks;
};

struct Tracker {
    std::mutex mutex;
    std::unordered_set<const BlockHeader *> live;
    std::unordered_set<const GlobalHandle *> globals;
    BlockHeader *first = nullptr;
    BlockHeader *last = nullptr;
    int32_t trackedCount = 0;
    int32_t attempts = 0;
    int32_t failAt = 0;
    bool sticky = false;
    void *registeredModule = nullptr;
};

/* Never destroyed: blocks may be freed by other libraries' static destructors. */
Tracker &T() {
    static Tracker *t = new Tracker;
    return *t;
}

BlockHeader *HeaderOf(const void *block) {
    return reinterpret_cast<BlockHeader *>(const_cast<uint8_t *>(static_cast<const uint8_t *>(block)) -
                                           sizeof(BlockHeader));
}

/* Caller holds the mutex. */
bool ShouldFailLocked(Tracker &t) {
    ++t.attempts;
    if (t.failAt <= 0) return false;
    return t.attempts == t.failAt || (t.sticky && t.attempts > t.failAt);
}

BlockHeader *LiveHeader(Tracker &t, const void *block) {
    if (!block) return nullptr;
    /* The set is consulted before the header is read. */
    const uint8_t *p = static_cast<const uint8_t *>(block);
    if (reinterpret_cast<uintptr_t>(p) < sizeof(BlockHeader)) return nullptr;
    BlockHeader *h = HeaderOf(block);
    if (!t.live.count(h)) return nullptr;
    return h;
}

void Unlink(Tracker &t, BlockHeader *h) {
    if (h->prev)
        h->prev->next = h->next;
    else
        t.first = h->next;
    if (h->next)
        h->next->prev = h->prev;
    else
        t.last = h->prev;
    t.live.erase(h);
    if (h->tracked) --t.trackedCount;
    h->magic = 0;
}

/* Freed large blocks kept for reuse. Bitmap-sized blocks come from and go
   back to the system as whole mappings: every fresh one costs its page
   faults, every free a mapping change that stalls all threads of the
   process, and filters running in bands on many threads allocate and free
   several such blocks each. A block is kept only while the cache stays
   within its cap; reuse takes the smallest kept block that fits without
   wasting more than half of it, and an allocation the system refuses
   empties the cache and is tried once more. Sanitizer builds keep nothing,
   so that a use after free still faults. */
#if defined(__SANITIZE_ADDRESS__)
#define RUDARI_BLOCK_CACHE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RUDARI_BLOCK_CACHE 0
#endif
#endif
#ifndef RUDARI_BLOCK_CACHE
#define RUDARI_BLOCK_CACHE 1
#endif

constexpr size_t kCacheMinimum = 256u * 1024u;
constexpr size_t kCacheCap = 256u * 1024u * 1024u;
constexpr int kCacheSlots = 64;

struct CachedBlock {
    void *raw;
    size_t capacity;
};

struct BlockCache {
    std::mutex mutex;
    CachedBlock slots[kCacheSlots] = {};
    int count = 0;
    size_t bytes = 0;
};

BlockCache &Cache() {
    static BlockCache *c = new BlockCache;
    return *c;
}

/* Raw memory of at least `capacity` bytes from the cache, else null. */
void *FromCache(size_t capacity, size_t *got) {
    if (!RUDARI_BLOCK_CACHE || capacity < kCacheMinimum) return nullptr;
    BlockCache &c = Cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    int best = -1;
    for (int i = 0; i < c.count; ++i) {
        const size_t have = c.slots[i].capacity;
        if (have >= capacity && have / 2 <= capacity && (best < 0 || have < c.slots[best].capacity)) best = i;
    }
    if (best < 0) return nullptr;
    void *raw = c.slots[best].raw;
    *got = c.slots[best].capacity;
    c.bytes -= *got;
    for (int i = best + 1; i < c.count; ++i) c.slots[i - 1] = c.slots[i];
    --c.count;
    return raw;
}

/* Gives every kept block back to the system; false when none was kept. */
bool EmptyCache() {
    if (!RUDARI_BLOCK_CACHE) return false;
    BlockCache &c = Cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.count == 0) return false;
    for (int i = 0; i < c.count; ++i) std::free(c.slots[i].raw);
    c.count = 0;
    c.bytes = 0;
    return true;
}

/* Keeps raw memory of `capacity` bytes, making room by giving the blocks
   kept longest back to the system (a caller whose block sizes change, a
   bitmap split into fewer bands say, would otherwise find the cache full of
   sizes it no longer asks for); frees it when it is too large to keep. */
void ToCacheOrFree(void *raw, size_t capacity) {
    if (RUDARI_BLOCK_CACHE && capacity >= kCacheMinimum && capacity <= kCacheCap) {
        BlockCache &c = Cache();
        void *evicted[kCacheSlots];
        int n = 0;
        {
            std::lock_guard<std::mutex> lock(c.mutex);
            int drop = 0;
            size_t bytes = c.bytes;
            while (drop < c.count && (c.count - drop >= kCacheSlots || bytes + capacity > kCacheCap)) {
                bytes -= c.slots[drop].capacity;
                evicted[n++] = c.slots[drop++].raw;
            }
            for (int i = drop; i < c.count; ++i) c.slots[i - drop] = c.slots[i];
            c.count -= drop;
            c.bytes = bytes;
            c.slots[c.count++] = CachedBlock{raw, capacity};
            c.bytes += capacity;
        }
        for (int i = 0; i < n; ++i) std::free(evicted[i]);
        return;
    }
    std::free(raw);
}

/* A fresh block with its header filled in, not yet linked: the system
   allocation and the zero fill run without the mutex, so threads allocating
   large blocks at once do not queue behind each other. */
BlockHeader *NewBlock(uint32_t kind, uint64_t bytes, bool zeroed, int32_t line, const char *module) {
    if (bytes > kMaxBlock) return nullptr;
    size_t capacity = static_cast<size_t>(bytes) + sizeof(BlockHeader) + 15;
    void *raw = FromCache(capacity, &capacity);
    if (!raw) raw = std::malloc(capacity);
    if (!raw && EmptyCache()) raw = std::malloc(capacity);
    if (!raw) return nullptr;
    uintptr_t user = (reinterpret_cast<uintptr_t>(raw) + sizeof(BlockHeader) + 15) & ~static_cast<uintptr_t>(15);
    BlockHeader *h = reinterpret_cast<BlockHeader *>(user - sizeof(BlockHeader));
    h->magic = kHeaderMagic;
    h->kind = kind;
    h->size = static_cast<uint32_t>(bytes);
    h->line = line;
    h->raw = raw;
    h->capacity = static_cast<uint32_t>(capacity);
    h->tracked = 1;
    h->prev = h->next = nullptr;
    std::snprintf(h->module, sizeof h->module, "%s", module ? module : "?");
    if (zeroed && bytes) std::memset(reinterpret_cast<void *>(user), 0, static_cast<size_t>(bytes));
    return h;
}

/* Caller holds the mutex. False (block not linked) when the set is full. */
bool LinkLocked(Tracker &t, BlockHeader *h) {
    try {
        t.live.insert(h);
    } catch (...) {
        return false;
    }
    h->prev = t.last;
    h->next = nullptr;
    if (t.last)
        t.last->next = h;
    else
        t.first = h;
    t.last = h;
    ++t.trackedCount;
    return true;
}

/* Gives an unlinked block's memory back (to the cache or the system). */
void FreeMemory(BlockHeader *h) { ToCacheOrFree(h->raw, h->capacity); }

void *BlockOf(BlockHeader *h) { return reinterpret_cast<uint8_t *>(h) + sizeof(BlockHeader); }

/* Caller holds the mutex; only for small blocks (handles, headers). */
void *AllocateLocked(Tracker &t, uint32_t kind, uint64_t bytes, bool zeroed, int32_t line, const char *module,
                     bool counted = true) {
    if (counted && ShouldFailLocked(t)) return nullptr;
    BlockHeader *h = NewBlock(kind, bytes, zeroed, line, module);
    if (!h) return nullptr;
    if (!LinkLocked(t, h)) {
        FreeMemory(h);
        return nullptr;
    }
    return BlockOf(h);
}

/* The whole allocation with the mutex held only to count the attempt and to
   link the block. */
void *AllocateUnlocked(Tracker &t, uint32_t kind, uint64_t bytes, bool zeroed, int32_t line, const char *module,
                       bool counted = true) {
    if (counted) {
        std::lock_guard<std::mutex> lock(t.mutex);
        if (ShouldFailLocked(t)) return nullptr;
    }
    BlockHeader *h = NewBlock(kind, bytes, zeroed, line, module);
    if (!h) return nullptr;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        if (LinkLocked(t, h)) return BlockOf(h);
    }
    FreeMemory(h);
    return nullptr;
}

/* Unlinks a live block under the mutex and hands it back to be freed once
   the mutex is released (null: not a live block). */
BlockHeader *UnlinkLocked(Tracker &t, void *block) {
    BlockHeader *h = LiveHeader(t, block);
    if (!h) return nullptr;
    Unlink(t, h);
    return h;
}

bool ReleaseLocked(Tracker &t, void *block) {
    BlockHeader *h = UnlinkLocked(t, block);
    if (!h) return false;
    FreeMemory(h);
    return true;
}

void *Alloc(uint32_t kind, uint32_t count, uint32_t size, bool zeroed, int32_t line, const char *module) {
    Tracker &t = T();
    uint64_t bytes = static_cast<uint64_t>(count) * size;
    if (bytes > 0xFFFFFFFFu) {
        /* Counted as an attempt all the same: the caller made one. */
        std::lock_guard<std::mutex> lock(t.mutex);
        ++t.attempts;
        return nullptr;
    }
    return AllocateUnlocked(t, kind, bytes, zeroed, line, module);
}

/* Blocks callers may free or move themselves: not global data (freed with
   its handle) nor pixel storage (freed with its bitmap). */
bool CallerOwned(const BlockHeader *h) { return h->kind == rudari::kBlockNormal || h->kind == rudari::kBlockShared; }

/* Frees a normal or shared block. */
int32_t FreeBlock(void *block) {
    if (!block) return ZZV_ERR_PARAMETER;
    Tracker &t = T();
    BlockHeader *h;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        h = LiveHeader(t, block);
        if (!h || !CallerOwned(h)) return ZZV_ERR_PARAMETER;
        Unlink(t, h);
    }
    FreeMemory(h);
    return ZZV_SUCCESS;
}

void *ReallocBlock(uint32_t kind, void *block, uint32_t oldBytes, uint32_t newBytes, int32_t line, const char *module) {
    Tracker &t = T();
    std::lock_guard<std::mutex> lock(t.mutex);
    BlockHeader *old = nullptr;
    if (block) {
        old = LiveHeader(t, block);
        if (!old || !CallerOwned(old)) return nullptr;
    }
    void *fresh = AllocateLocked(t, kind, newBytes, false, line, module);
    if (!fresh) return nullptr;
    if (old) {
        uint32_t keep = oldBytes < old->size ? oldBytes : old->size;
        if (keep > newBytes) keep = newBytes;
        std::memcpy(fresh, block, keep);
        BlockHeader *h = HeaderOf(fresh);
        h->tracked = old->tracked;
        if (!old->tracked) --t.trackedCount;
        Unlink(t, old);
        FreeMemory(old);
    }
    return fresh;
}

GlobalHandle *LiveGlobal(Tracker &t, HGLOBAL handle) {
    GlobalHandle *g = static_cast<GlobalHandle *>(handle);
    if (!g || !t.globals.count(g)) return nullptr;
    return g;
}

}  // namespace

bool rudari_should_fail_allocation() {
    Tracker &t = T();
    std::lock_guard<std::mutex> lock(t.mutex);
    return ShouldFailLocked(t);
}

namespace rudari {

void *Allocate(uint32_t kind, uint64_t bytes, bool zeroed, int32_t line, const char *module, bool counted) {
    return AllocateUnlocked(T(), kind, bytes, zeroed, line, module, counted);
}

bool Release(void *block) {
    Tracker &t = T();
    BlockHeader *h;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        h = UnlinkLocked(t, block);
    }
    if (!h) return false;
    FreeMemory(h);
    return true;
}

bool IsLiveBlock(const void *block) {
    Tracker &t = T();
    std::lock_guard<std::mutex> lock(t.mutex);
    return LiveHeader(t, block) != nullptr;
}

uint32_t BlockBytes(const void *block) {
    Tracker &t = T();
    std::lock_guard<std::mutex> lock(t.mutex);
    BlockHeader *h = LiveHeader(t, block);
    return h ? h->size : 0;
}

bool LiveBlockBytes(const void *block, uint32_t *bytes) {
    Tracker &t = T();
    std::lock_guard<std::mutex> lock(t.mutex);
    BlockHeader *h = LiveHeader(t, block);
    if (h) *bytes = h->size;
    return h != nullptr;
}

}  // namespace rudari

ZZV_API(void *) KrnAlloc(uint32_t count, uint32_t size, int32_t line, const char *module) {
    return Alloc(rudari::kBlockNormal, count, size, false, line, module);
}

ZZV_API(void *) KrnAllocZeroed(uint32_t count, uint32_t size, int32_t line, const char *module) {
    return Alloc(rudari::kBlockNormal, count, size, true, line, module);
}

ZZV_API(int32_t) KrnFree(void *block, int32_t line, const char *module) {
    (void)line;
    (void)module;
    return FreeBlock(block);
}

ZZV_API(void *) KrnRealloc(void *block, uint32_t oldBytes, uint32_t newBytes, int32_t line, const char *module) {
    return ReallocBlock(rudari::kBlockNormal, block, oldBytes, newBytes, line, module);
}

ZZV_API(void *) KrnAllocShared(uint32_t count, uint32_t size, int32_t line, const char *module) {
    return Alloc(rudari::kBlockShared, count, size, false, line, module);
}

ZZV_API(void *) KrnReallocShared(void *block, uint32_t oldBytes, uint32_t newBytes, int32_t line, const char *module) {
    return ReallocBlock(rudari::kBlockShared, block, oldBytes, newBytes, line, module);
}

ZZV_API(int32_t) KrnFreeShared(void *block, int32_t line, const char *module) {
    (void)line;
    (void)module;
    return FreeBlock(block);
}

ZZV_API(int32_t) KrnUntrackBlock(int32_t kind, void *block) {
    if (kind != 1) return ZZV_ERR_PARAMETER;
    Tracker &t = T();
    std::lock_guard<std::mutex> lock(t.mutex);
    BlockHeader *h = LiveHeader(t, block);
    if (!h || !CallerOwned(h)) return ZZV_ERR_PARAMETER;
    if (h->tracked) {
        h->tracked = 0;
        --t.trackedCount;
    }
    return ZZV_SUCCESS;
}

ZZV_API(HGLOBAL) KrnGlobalAlloc(uint32_t flags, uint32_t bytes, int32_t line, const char *module) {
    Tracker &t = T();
    std::lock_guard<std::mutex> lock(t.mutex);
    GlobalHandle *g = static_cast<GlobalHandle *>(std::malloc(sizeof(GlobalHandle)));
    if (!g) return nullptr;
    void *data = AllocateLocked(t, rudari::kBlockGlobal, bytes, (flags & 0x40) != 0, line, module);
    if (!data) {
        std::free(g);
        return nullptr;
    }
    try {
        t.globals.insert(g);
    } catch (...) {
        ReleaseLocked(t, data);
        std::free(g);
        return nullptr;
    }
    g->magic = kGlobalMagic;
    g->data = data;
    g->bytes = bytes;
    g->locks = 0;
    return g;
}

/* The handle stays the same; a null result leaves the old block valid. */
ZZV_API(HGLOBAL) KrnGlobalRealloc(HGLOBAL handle, uint32_t bytes, uint32_t flags, int32_t line, const char *module) {
    Tracker &t = T();
    std::lock_guard<std::mutex> lock(t.mutex);
    GlobalHandle *g = LiveGlobal(t, handle);
    if (!g) return nullptr;
    void *data = AllocateLocked(t, rudari::kBlockGlobal, bytes, false, line, module);
    if (!data) return nullptr;
    uint32_t keep = g->bytes < bytes ? g->bytes : bytes;
    std::memcpy(data, g->data, keep);
    if ((flags & 0x40) && bytes > keep) std::memset(static_cast<uint8_t *>(data) + keep, 0, bytes - keep);
    ReleaseLocked(t, g->data);
    g->data = data;
    g->bytes = bytes;
    return g;
}

ZZV_API(int32_t) KrnGlobalFree(HGLOBAL handle, int32_t line, const char *module) {
    (void)line;
    (void)module;
    Tracker &t = T();
    std::lock_guard<std::mutex> lock(t.mutex);
    GlobalHandle *g = LiveGlobal(t, handle);
    if (!g) return ZZV_ERR_PARAMETER;
    ReleaseLocked(t, g->data);
    t.globals.erase(g);
    g->magic = 0;
    std::free(g);
    return ZZV_SUCCESS;
}

/* The block of a movable handle (null for an unknown handle); locks nest. */
ZZV_API(void *) W32_GlobalLock(HGLOBAL handle) {
    Tracker &t = T();
    std::lock_guard<std::mutex> lock(t.mutex);
    GlobalHandle *g = LiveGlobal(t, handle);
    if (!g) return nullptr;
    ++g->locks;
    return g->data;
}

/* Non-zero while the block is still locked, 0 once it is unlocked. */
ZZV_API(int32_t) W32_GlobalUnlock(HGLOBAL handle) {
    Tracker &t = T();
    std::lock_guard<std::mutex> lock(t.mutex);
    GlobalHandle *g = LiveGlobal(t, handle);
    if (!g) return 0;
    if (g->locks > 0) --g->locks;
    return g->locks > 0 ? 1 : 0;
}

ZZV_API(int32_t) KrnDebugLiveBlocks(void) {
    Tracker &t = T();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.trackedCount;
}

ZZV_API(int32_t) KrnDebugAllocationCount(void) {
    Tracker &t = T();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.attempts;
}

ZZV_API(int32_t) KrnDebugFailAllocation(int32_t n, int32_t sticky) {
    Tracker &t = T();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.attempts = 0;
    t.failAt = n > 0 ? n : 0;
    t.sticky = n > 0 && sticky != 0;
    return ZZV_SUCCESS;
}

ZZV_API(int32_t) KrnDebugListLeaks(char *text, uint32_t bytes) {
    Tracker &t = T();
    std::lock_guard<std::mutex> lock(t.mutex);
    uint32_t used = 0;
    if (text && bytes) text[0] = '\0';
    for (const BlockHeader *h = t.first; h; h = h->next) {
        if (!h->tracked || !text || bytes == 0) continue;
        char line[96];
        int n = std::snprintf(line, sizeof line, "%s:%d %u\n", h->module, static_cast<int>(h->line),
                              static_cast<unsigned>(h->size));
        if (n <= 0) continue;
        uint32_t len = static_cast<uint32_t>(n) < sizeof line ? static_cast<uint32_t>(n) : sizeof line - 1;
        if (used + len > bytes - 1) len = bytes - 1 - used;
        std::memcpy(text + used, line, len);
        used += len;
        text[used] = '\0';
    }
    return t.trackedCount;
}

ZZV_API(int32_t) KrnRegisterModule(void *moduleAddress) {
    Tracker &t = T();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.registeredModule = moduleAddress;
    return ZZV_SUCCESS;
}

ZZV_API(void *) KrnDebugRegisteredModule(void) {
    Tracker &t = T();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.registeredModule;
}

/* Re-storing a bitmap's own pixels in another layout (flip, rotation, view
   perspective, 12 <-> 16-bit gray) without losing the caller's bitmap on the
   way back.

   A bitmap created with a row pitch of its own, or with bytes after its rows
   that hold anything but zero, would lose both when its pixels move to
   default-pitch storage and back. So the storage the pixels leave is kept as
   the bitmap's home while they live elsewhere, and the re-store that brings
   them back to the home's layout (width, height, depth and view perspective)
   writes them into the home again: BytesPerLine, KrnDataSize and every byte
   after the rows' pixels come back exactly as the caller had them.

   The region the pixels leave is kept the same way: the way back puts it
   back when it is what the re-store computes, so turning a bitmap back
   needs no new region (an allocation that could fail and leave the caller's
   bitmap turned).

   Homes are known by the storage that currently holds the pixels, so
   descriptor copies never share one; freeing the storage frees its home. */
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "rudari_internal.h"

namespace {

struct Home {
    uint8_t *data; /* the caller's storage, or null when new storage gives its layout back */
    uint32_t size;
    HRGN region; /* the region the pixels left, or null */
    int32_t bytesPerLine, width, height, bits, orientation;
};

struct Homes {
    std::mutex mutex;
    std::map<const uint8_t *, Home> byStorage;
};

Homes &TheHomes() {
    static Homes *homes = new Homes;  // never destroyed: used until the process ends
    return *homes;
}

int32_t OrientationOf(const BitmapHandle *b) { return b->Orientation >= 1 && b->Orientation <= 8 ? b->Orientation : 1; }

/* True when default-pitch zero-filled storage would not give b's layout back:
   another pitch or size, or a non-zero bit anywhere after a row's pixels. */
bool LayoutWorthKeeping(const BitmapHandle *b) {
    const uint64_t used = rudari::RowBytesOf(b->Width, b->BitsPerPixel);
    const uint64_t line = static_cast<uint64_t>(b->BytesPerLine);
    if (line != rudari::DefaultBytesPerLine(b->Width, b->BitsPerPixel) ||
        static_cast<uint64_t>(b->KrnDataSize) != line * static_cast<uint64_t>(b->Height))
        return true;
    /* Unused low bits of a last byte the pixels share (high nibble for 12). */
    const uint32_t tailBits = static_cast<uint32_t>((static_cast<uint64_t>(b->Width) * b->BitsPerPixel) % 8);
    uint8_t unused = 0;
    if (tailBits) unused = b->BitsPerPixel == 12 ? 0xF0 : static_cast<uint8_t>((1u << (8 - tailBits)) - 1);
    for (int32_t y = 0; y < b->Height; ++y) {
        const uint8_t *row = b->KrnData + static_cast<size_t>(y) * b->BytesPerLine;
        if (unused && (row[used - 1] & unused)) return true;
        for (uint64_t i = used; i < line; ++i)
            if (row[i]) return true;
    }
    return false;
}

void DropHome(const Home &home) {
    rudari::ReleaseIfLive(home.data);
    if (home.region) KrnDeleteObject(home.region);
}

}  // namespace

namespace rudari {

int32_t BeginRestore(const BitmapHandle *b, int32_t width, int32_t height, int32_t bits, int32_t orientation,
                     bool counted, Restore *out) {
    std::memset(out, 0, sizeof *out);
    {
        Homes &h = TheHomes();
        std::lock_guard<std::mutex> lock(h.mutex);
        auto it = h.byStorage.find(b->KrnData);
        if (it != h.byStorage.end()) {
            const Home &home = it->second;
            if (home.width == width && home.height == height && home.bits == bits && home.orientation == orientation) {
                out->back = true;
                out->region = home.region;
                if (home.data && IsLiveBlock(home.data) &&
                    static_cast<uint64_t>(home.bytesPerLine) * static_cast<uint64_t>(height) <= home.size) {
                    out->data = home.data;
                    out->size = home.size;
                    out->line = home.bytesPerLine;
                    out->home = true;
                    return ZZV_SUCCESS;
                }
            }
        }
    }
    int32_t r = ZZV_SUCCESS;
    if (width == b->Width && height == b->Height && bits == b->BitsPerPixel) {
        /* Same rows: a copy of the storage keeps its pitch and padding. */
        out->data =
            static_cast<uint8_t *>(Allocate(kBlockPixels, b->KrnDataSize, true, __LINE__, "rudari/restore", counted));
        if (!out->data) return ZZV_ERR_NO_MEMORY;
        const uint32_t have = BlockBytes(b->KrnData);
        std::memcpy(out->data, b->KrnData, have && have < b->KrnDataSize ? have : b->KrnDataSize);
        out->size = b->KrnDataSize;
        out->line = b->BytesPerLine;
        out->copy = true;
        return ZZV_SUCCESS;
    }
    const uint64_t line = DefaultBytesPerLine(width, bits);
    if (line > 0x7FFFFFFFu) return ZZV_ERR_PARAMETER;
    out->line = static_cast<int32_t>(line);
    out->data = AllocatePixels(out->line, height, &out->size, &r, counted);
    return out->data ? ZZV_SUCCESS : r;
}

bool SameRegionRows(HRGN region, int32_t width, int32_t height, const uint32_t *rowEntryCounts, const int32_t *runs) {
    RECT box;
    if (!region || W32_GetRgnBox(region, &box) == W32_REGION_ERROR) return false;
    if (box.left < 0 || box.top < 0 || box.right > width || box.bottom > height) return false;
    std::vector<uint32_t> row;
    const int32_t *at = runs;
    for (int32_t y = 0; y < height; ++y) {
        if (!RegionRow(region, y, row)) return false;
        if (row.size() != rowEntryCounts[y]) return false;
        for (size_t i = 0; i < row.size(); ++i)
            if (static_cast<int32_t>(row[i]) != at[i]) return false;
        at += rowEntryCounts[y];
    }
    return true;
}

void AbandonRestore(const Restore &s) {
    if (!s.home) ReleaseIfLive(s.data);
}

bool FinishRestore(BitmapHandle *b, const Restore &s, HRGN oldRegion, bool regionReused) {
    uint8_t *old = b->KrnData;
    bool keepOld = false, keptRegion = false;
    {
        Homes &h = TheHomes();
        std::lock_guard<std::mutex> lock(h.mutex);
        auto it = h.byStorage.find(old);
        if (it != h.byStorage.end()) {
            Home home = it->second;
            h.byStorage.erase(it);
            if (s.back) {
                /* Back home: what was not used of it goes. */
                if (s.home) home.data = nullptr;
                if (regionReused) home.region = nullptr;
                DropHome(home);
            } else {
                /* The home moves on with the pixels. It takes the region
                   the pixels leave when it has none, and the storage they
                   leave when it has none and that storage has the home's
                   rows (a copy of the caller's storage made for a turn
                   that kept the rows). */
                const bool adoptRegion = !home.region && oldRegion;
                const bool adoptData = !home.data && !s.copy && b->Width == home.width && b->Height == home.height &&
                                       b->BitsPerPixel == home.bits && b->BytesPerLine == home.bytesPerLine &&
                                       LayoutWorthKeeping(b);
                if (adoptRegion) home.region = oldRegion;
                if (adoptData) {
                    home.data = old;
                    home.size = b->KrnDataSize;
                }
                try {
                    h.byStorage[s.data] = home;
                    keptRegion = adoptRegion;
                    keepOld = adoptData;
                } catch (const std::bad_alloc &) {
                    if (adoptRegion) home.region = nullptr;
                    if (adoptData) home.data = nullptr;
                    DropHome(home);
                }
            }
        } else {
            Home home = {nullptr,  b->KrnDataSize, oldRegion,       b->BytesPerLine,
                         b->Width, b->Height,      b->BitsPerPixel, OrientationOf(b)};
            if (!s.copy && LayoutWorthKeeping(b)) home.data = old;
            if (home.data || home.region) {
                try {
                    h.byStorage[s.data] = home;
                    keepOld = home.data != nullptr;
                    keptRegion = home.region != nullptr;
                } catch (const std::bad_alloc &) {
                    /* The pixels still move; only the way back costs more. */
                }
            }
        }
    }
    if (!keepOld) ReleaseIfLive(old);
    b->KrnData = s.data;
    b->KrnDataSize = s.size;
    b->BytesPerLine = s.line;
    return keptRegion;
}

void ReleasePixels(uint8_t *data) {
    if (!data) return;
    Home home = {};
    bool found = false;
    {
        Homes &h = TheHomes();
        std::lock_guard<std::mutex> lock(h.mutex);
        auto it = h.byStorage.find(data);
        if (it != h.byStorage.end()) {
            home = it->second;
            found = true;
            h.byStorage.erase(it);
        }
    }
    if (found) DropHome(home);
    Release(data);
}

}  // namespace rudari

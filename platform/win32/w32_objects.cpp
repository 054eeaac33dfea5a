/* The object registry behind HGDIOBJ: regions, pens, brushes, device
   contexts and the stock objects, and the bitmap's region slot.

   Handles are numbers handed out once (never reused while the process
   runs); every call looks its handle up, so stale or foreign handles fail
   cleanly. Stock objects live for the whole process, are not counted as live
   objects, and deleting them is accepted and does nothing. */
#include <stdint.h>

#include <mutex>
#include <new>
#include <unordered_map>

#include "w32_internal.h"

namespace w32 {

namespace {

constexpr uintptr_t kStockBase = 0x100;
constexpr uintptr_t kFirstHandle = 0x10000;
/* Stock objects: 0 white brush, 4 black brush, 6 white pen, 7 black pen. */
constexpr int32_t kStockCount = 8;

struct Registry {
    std::mutex lock;
    std::unordered_map<uintptr_t, Object *> objects;
    uintptr_t next = kFirstHandle;
};

Registry &Reg() {
    static Registry *r = new Registry;  // never destroyed: handles may be used at exit
    return *r;
}

Object *Stock(int32_t which) {
    static Object stock[kStockCount];
    static bool ready = [] {
        for (Object &o : stock) {
            o.kind = static_cast<Kind>(0);
            o.stock = true;
        }
        stock[0].kind = kBrush;
        stock[0].colour = 0xFFFFFF;
        stock[4].kind = kBrush;
        stock[4].colour = 0;
        stock[6].kind = kPen;
        stock[6].colour = 0xFFFFFF;
        stock[7].kind = kPen;
        stock[7].colour = 0;
        return true;
    }();
    (void)ready;
    if (which < 0 || which >= kStockCount || stock[which].kind == 0) return nullptr;
    return &stock[which];
}

Object *Find(HGDIOBJ handle) {
    uintptr_t h = reinterpret_cast<uintptr_t>(handle);
    if (h >= kStockBase && h < kStockBase + 4 * kStockCount && (h - kStockBase) % 4 == 0)
        return Stock(static_cast<int32_t>((h - kStockBase) / 4));
    Registry &r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.objects.find(h);
    return it == r.objects.end() ? nullptr : it->second;
}

}  // namespace

HGDIOBJ Register(Object *obj, bool counted) {
    if (!obj) return nullptr;
    if (counted && rudari_should_fail_allocation()) {
        delete obj;
        return nullptr;
    }
    Registry &r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    uintptr_t h = r.next;
    try {
        r.objects.emplace(h, obj);
    } catch (const std::bad_alloc &) {
        delete obj;
        return nullptr;
    }
    r.next += 4;
    if (r.next < kFirstHandle) r.next = kFirstHandle;
    return reinterpret_cast<HGDIOBJ>(h);
}

Object *Lookup(HGDIOBJ handle, Kind kind) {
    if (!handle) return nullptr;
    Object *o = Find(handle);
    return o && o->kind == kind ? o : nullptr;
}

int32_t KindOf(HGDIOBJ handle) {
    Object *o = handle ? Find(handle) : nullptr;
    return o ? o->kind : 0;
}

bool Destroy(HGDIOBJ handle) {
    Object *o = nullptr;
    {
        Registry &r = Reg();
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == r.objects.end()) return false;
        o = it->second;
        r.objects.erase(it);
    }
    delete o;
    return true;
}

}  // namespace w32

using w32::Lookup;
using w32::Object;

ZZV_API(HBRUSH) KrnCreateSolidBrush(uint32_t colour) {
    Object *o = new (std::nothrow) Object;
    if (!o) return nullptr;
    o->kind = w32::kBrush;
    o->colour = colour & 0xFFFFFFu;
    return w32::Register(o);
}

ZZV_API(HPEN) KrnCreatePen(int32_t style, int32_t width, uint32_t colour) {
    /* Solid pens only; width 0 draws as 1, as GDI does. */
    if (style != 0 || width < 0 || width > 2) return nullptr;
    Object *o = new (std::nothrow) Object;
    if (!o) return nullptr;
    o->kind = w32::kPen;
    o->width = width == 0 ? 1 : width;
    o->colour = colour & 0xFFFFFFu;
    return w32::Register(o);
}

ZZV_API(int32_t) KrnTrackObject(int32_t kind, HGDIOBJ object) {
    /* Every object is deletable already; tracking only checks the hand-over. */
    if (kind != 3 || !Lookup(object, w32::kRegion)) return ZZV_ERR_PARAMETER;
    return ZZV_SUCCESS;
}

ZZV_API(int32_t) KrnDeleteObject(HGDIOBJ object) {
    /* Device contexts go through KrnDeleteBitmapDC. */
    int32_t kind = w32::KindOf(object);
    if (kind == 0 || kind == w32::kDC) return 0;
    Object *o = w32::Lookup(object, static_cast<w32::Kind>(kind));
    if (!o) return 0;
    if (o->stock) return 1;
    return w32::Destroy(object) ? 1 : 0;
}

ZZV_API(int32_t) KrnDebugLiveObjects(void) {
    /* Live non-stock objects; regions held by bitmaps included. */
    int32_t n = 0;
    {
        w32::Registry &r = w32::Reg();
        std::lock_guard<std::mutex> g(r.lock);
        n = static_cast<int32_t>(r.objects.size());
    }
    return n;
}

ZZV_API(HGDIOBJ) W32_GetStockObject(int32_t which) {
    if (!w32::Stock(which)) return nullptr;
    return reinterpret_cast<HGDIOBJ>(w32::kStockBase + 4 * static_cast<uintptr_t>(which));
}

ZZV_API(HGDIOBJ) W32_SelectObject(HDC dc, HGDIOBJ object) {
    /* Pens and brushes; the previous one is returned. Regions (clipping) are
       not supported and give null. */
    Object *d = Lookup(dc, w32::kDC);
    if (!d) return nullptr;
    int32_t kind = w32::KindOf(object);
    HGDIOBJ old = nullptr;
    if (kind == w32::kPen) {
        old = d->pen;
        d->pen = object;
    } else if (kind == w32::kBrush) {
        old = d->brush;
        d->brush = object;
    }
    return old;
}

ZZV_API(HRGN) W32_GetBitmapRgn(const BitmapHandle *bitmap) {
    /* Only a region set on this very descriptor counts: a byte copy of a
       descriptor does not share (and cannot free) the original's region. */
    if (!bitmap) return nullptr;
    HRGN h = static_cast<HRGN>(bitmap->KrnRegion);
    Object *o = Lookup(h, w32::kRegion);
    return o && o->owner == bitmap ? h : nullptr;
}

ZZV_API(int32_t) W32_SetBitmapRgn(BitmapHandle *bitmap, HRGN region) {
    if (!bitmap) return ZZV_ERR_INVALID_BITMAP;
    Object *o = nullptr;
    if (region) {
        o = Lookup(region, w32::kRegion);
        if (!o) return ZZV_ERR_PARAMETER;
    }
    HRGN old = W32_GetBitmapRgn(bitmap);
    if (old && old != region) w32::Destroy(old);
    bitmap->KrnRegion = nullptr;
    if (!o) return ZZV_SUCCESS;
    if (o->rgn.empty()) {
        /* A bitmap never holds an empty region. */
        w32::Destroy(region);
        return ZZV_SUCCESS;
    }
    o->owner = bitmap;
    bitmap->KrnRegion = region;
    return ZZV_SUCCESS;
}

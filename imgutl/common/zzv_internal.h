/* Shared internals of the library's modules: tracked allocation with the
   module's name and line, scope guards for everything a worker must give
   back on every path, and the descriptor checks. Each module defines
   ZZV_MODULE (its name, e.g. "average_utl") before including this header. */
#ifndef ZZV_INTERNAL_H
#define ZZV_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

#include "rudari.h"
#include "vovero.h"
#include "zuzivozod/bitmap.h"
#include "zuzivozod/imgproc.h"

#ifndef ZZV_MODULE
#error "define ZZV_MODULE before including zzv_internal.h"
#endif

#define ZZV_ALLOC(count, size) KrnAlloc((uint32_t)(count), (uint32_t)(size), __LINE__, ZZV_MODULE)
#define ZZV_ALLOC_ZEROED(count, size) KrnAllocZeroed((uint32_t)(count), (uint32_t)(size), __LINE__, ZZV_MODULE)
#define ZZV_FREE(block) KrnFree((block), __LINE__, ZZV_MODULE)

namespace zzv {

/* A KrnAlloc block freed when it goes out of scope. */
template <class T>
class KrnBlock {
public:
    KrnBlock() = default;
    KrnBlock(const KrnBlock &) = delete;
    KrnBlock &operator=(const KrnBlock &) = delete;
    ~KrnBlock() { reset(); }

    /* count elements; false when out of memory (or count x size overflows). */
    bool allocate(uint32_t count, int32_t line, const char *module, bool zeroed = false) {
        reset();
        module_ = module;
        p_ = static_cast<T *>(zeroed ? KrnAllocZeroed(count, sizeof(T), line, module)
                                     : KrnAlloc(count, sizeof(T), line, module));
        return p_ != nullptr;
    }
    /* Takes over a block allocated elsewhere. */
    void adopt(T *p, const char *module) {
        reset();
        p_ = p;
        module_ = module;
    }
    void reset() {
        if (p_) KrnFree(p_, __LINE__, module_);
        p_ = nullptr;
    }
    T *release() {
        T *p = p_;
        p_ = nullptr;
        return p;
    }
    T *get() const { return p_; }
    T &operator[](size_t i) const { return p_[i]; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T *p_ = nullptr;
    const char *module_ = "";
};

#define ZZV_BLOCK_ALLOC(block, count) (block).allocate((uint32_t)(count), __LINE__, ZZV_MODULE)
#define ZZV_BLOCK_ALLOC_ZEROED(block, count) (block).allocate((uint32_t)(count), __LINE__, ZZV_MODULE, true)

/* Ends an image-process context with V_ImageProcessTerm. */
class ContextScope {
public:
    ContextScope() = default;
    ContextScope(const ContextScope &) = delete;
    ContextScope &operator=(const ContextScope &) = delete;
    ~ContextScope() { term(); }
    ImageProcessContext **out() { return &ctx_; }
    ImageProcessContext *get() const { return ctx_; }
    ImageProcessContext *operator->() const { return ctx_; }
    /* Ends the context now; returns V_ImageProcessTerm's result (1 when none). */
    int32_t term() {
        int32_t r = 1;
        if (ctx_) r = V_ImageProcessTerm(ctx_);
        ctx_ = nullptr;
        return r;
    }

private:
    ImageProcessContext *ctx_ = nullptr;
};

/* Swaps the status callback out for its lifetime. */
class StatusSuspended {
public:
    StatusSuspended() { KrnSwapStatusCallback(nullptr, nullptr, &cb_, &user_); }
    StatusSuspended(const StatusSuspended &) = delete;
    StatusSuspended &operator=(const StatusSuspended &) = delete;
    ~StatusSuspended() { restore(); }
    void restore() {
        if (active_) KrnSwapStatusCallback(cb_, user_, nullptr, nullptr);
        active_ = false;
    }
    StatusCallback callback() const { return cb_; }
    void *userData() const { return user_; }

private:
    StatusCallback cb_ = nullptr;
    void *user_ = nullptr;
    bool active_ = true;
};

/* A bitmap's region lies within its dimensions (the display library clips
   it so). One that does not means Width/Height do not describe the bitmap
   the region was set on: a region taken off and put back, or rebuilt in
   another orientation, would be clipped to them and lost. */
inline bool RegionFitsDescriptor(const BitmapHandle *bitmap) {
    if (!DisBitmapHasRgn(bitmap)) return true;
    RECT box;
    if (DisGetBitmapRgnBounds(bitmap, nullptr, &box) != ZZV_SUCCESS) return false;
    return box.left >= 0 && box.top >= 0 && box.right <= bitmap->Width && box.bottom <= bitmap->Height;
}

/* Keeps a rectangle inside a bitmap of w x h (an empty one stays at its
   clamped left and top). */
inline void ClampRect(RECT &k, int32_t w, int32_t h) {
    if (k.left < 0) k.left = 0;
    if (k.top < 0) k.top = 0;
    if (k.right > w) k.right = w;
    if (k.bottom > h) k.bottom = h;
    if (k.right < k.left) k.right = k.left;
    if (k.bottom < k.top) k.bottom = k.top;
}

/* Puts a field back to the value it had, whatever happens. */
template <class T>
class FieldRestored {
public:
    FieldRestored(T &field, T value) : field_(field), saved_(field) { field = value; }
    FieldRestored(const FieldRestored &) = delete;
    FieldRestored &operator=(const FieldRestored &) = delete;
    ~FieldRestored() { field_ = saved_; }

private:
    T &field_;
    T saved_;
};

/* The kernel's paste of stored rows (KrnCombineBitmap flags): destination
   taken as 0, plus the source. */
constexpr uint32_t kKernelPaste = 0x320u;

/* Kinds of KrnTrackObject. */
enum TrackKind : int32_t {
    kTrackRegion = 3,
};

/* Gives a region handle of the display library back. */
inline void ReleaseRegion(HRGN h) {
    if (!h) return;
    KrnTrackObject(kTrackRegion, h);
    KrnDeleteObject(h);
}

/* A bitmap's region saved and put back (mode 1) at the end. save() also
   removes it, so that the work covers every pixel; hold() leaves it on for
   a work that lays a region of its own, which restore() replaces by the
   saved one (or removes when there was none). A region outside the
   descriptor's dimensions is refused (-2) untouched. Putting back is tried
   once more on failure: a region left as the work set it would limit every
   later operation. */
class RegionGuard {
public:
    RegionGuard() = default;
    RegionGuard(const RegionGuard &) = delete;
    RegionGuard &operator=(const RegionGuard &) = delete;
    ~RegionGuard() { restore(); }
    /* 1 when saved and removed (or nothing to save), else the failure. */
    int32_t save(BitmapHandle *bitmap) {
        restore();
        if (!DisBitmapHasRgn(bitmap)) return 1;
        const int32_t r = take(bitmap);
        return r == 1 ? DisFreeBitmapRgn(bitmap) : r;
    }
    int32_t remove(BitmapHandle *bitmap) { return save(bitmap); }
    /* 1 when saved (or nothing to save), else the failure. */
    int32_t hold(BitmapHandle *bitmap) {
        restore();
        const int32_t r = DisBitmapHasRgn(bitmap) ? take(bitmap) : 1;
        if (r == 1) {
            bitmap_ = bitmap;
            clearLaid_ = true;
        }
        return r;
    }
    bool active() const { return saved_ != nullptr; }
    HRGN handle() const { return saved_; }
    /* 1, or the first failure of putting the region back. */
    int32_t restore() {
        int32_t r = 1;
        if (saved_) {
            r = DisSetBitmapRgnHandle(bitmap_, nullptr, saved_, 1);
            if (r != 1) DisSetBitmapRgnHandle(bitmap_, nullptr, saved_, 1);
            ReleaseRegion(saved_);
        } else if (clearLaid_ && DisBitmapHasRgn(bitmap_)) {
            DisFreeBitmapRgn(bitmap_);
        }
        saved_ = nullptr;
        bitmap_ = nullptr;
        clearLaid_ = false;
        return r;
    }

private:
    int32_t take(BitmapHandle *bitmap) {
        if (!RegionFitsDescriptor(bitmap)) return ZZV_ERR_INVALID_BITMAP;
        HRGN h = nullptr;
        const int32_t r = DisGetBitmapRgnHandle(bitmap, nullptr, &h);
        if (r != 1 || !h) {
            ReleaseRegion(h);
            return r != 1 ? r : ZZV_ERR_NO_MEMORY;
        }
        bitmap_ = bitmap;
        saved_ = h;
        return 1;
    }
    BitmapHandle *bitmap_ = nullptr;
    HRGN saved_ = nullptr;
    bool clearLaid_ = false;
};
/* The names the guard had. */
using RegionSaved = RegionGuard;

/* Kernel access to a bitmap, given back (result 1) at the end. */
class BitmapAccess {
public:
    BitmapAccess() = default;
    BitmapAccess(const BitmapAccess &) = delete;
    BitmapAccess &operator=(const BitmapAccess &) = delete;
    ~BitmapAccess() { release(); }
    /* KrnAccessBitmap's result; access is held only after 1. */
    int32_t take(BitmapHandle *bitmap) {
        release();
        const int32_t r = KrnAccessBitmap(bitmap, &state_);
        if (r == 1) bitmap_ = bitmap;
        return r;
    }
    void release() {
        if (bitmap_) KrnReleaseBitmap(bitmap_, state_, 1);
        bitmap_ = nullptr;
    }

private:
    BitmapHandle *bitmap_ = nullptr;
    uint32_t state_ = 0;
};

/* A private 216-byte descriptor, zero-filled and initialised empty, freed
   with its pixels (KrnFreeBitmap) at the end. */
class OwnedBitmap {
public:
    OwnedBitmap() = default;
    OwnedBitmap(const OwnedBitmap &) = delete;
    OwnedBitmap &operator=(const OwnedBitmap &) = delete;
    ~OwnedBitmap() { reset(); }
    /* false when out of memory. */
    bool allocate() {
        reset();
        if (!block_.allocate(1, __LINE__, ZZV_MODULE, true)) return false;
        KrnInitBitmap(block_.get(), ZZV_BITMAP_SIZE, 0, 0, 0);
        return true;
    }
    void reset() {
        if (block_) KrnFreeBitmap(block_.get());
        block_.reset();
    }
    BitmapHandle *get() const { return block_.get(); }
    explicit operator bool() const { return static_cast<bool>(block_); }

private:
    KrnBlock<BitmapHandle> block_;
};

/* Init flags of a worker's fixed working formats. */
enum WorkFlags : uint32_t {
    kWorkGray8 = IP_WHOLE_RUNS | IP_FORCE_GRAY8,
    kWorkGray16 = IP_WHOLE_RUNS | IP_FORCE_GRAY16,
    kWorkColour24 = IP_KEEP_COLOR | IP_WHOLE_RUNS | IP_NO_48,
    kWorkColour48 = IP_WHOLE_RUNS | IP_FORCE_48,
};

/* Turns a bitmap to the top-left view perspective and back. */
class PerspectiveScope {
public:
    PerspectiveScope() = default;
    PerspectiveScope(const PerspectiveScope &) = delete;
    PerspectiveScope &operator=(const PerspectiveScope &) = delete;
    ~PerspectiveScope() { restore(); }
    int32_t turn(BitmapHandle *bitmap) {
        restore();
        if (!bitmap) return ZZV_ERR_INVALID_BITMAP;
        if (bitmap->Orientation == 1) return 1;
        /* The kernel would turn an unknown orientation as if it were 1 and
           then refuse to turn it back: refused untouched instead. */
        if (bitmap->Orientation < 1 || bitmap->Orientation > 8) return ZZV_ERR_PARAMETER;
        /* The kernel rebuilds the region in the new orientation. */
        if (!RegionFitsDescriptor(bitmap)) return ZZV_ERR_INVALID_BITMAP;
        int32_t saved = bitmap->Orientation;
        int32_t r = KrnChangeViewPerspective(nullptr, bitmap, bitmap->StructSize, 1, 0);
        if (r != 1) return r;
        bitmap_ = bitmap;
        saved_ = saved;
        return 1;
    }
    /* Turning back needs new pixel storage in the kernel, so a failure is
       tried once more rather than leaving the caller's bitmap turned; the
       first failure is still returned (1 when nothing was turned). */
    int32_t restore() {
        if (!bitmap_) return 1;
        const int32_t r = KrnChangeViewPerspective(nullptr, bitmap_, bitmap_->StructSize, saved_, 0);
        if (r != 1) KrnChangeViewPerspective(nullptr, bitmap_, bitmap_->StructSize, saved_, 0);
        bitmap_ = nullptr;
        return r;
    }

private:
    BitmapHandle *bitmap_ = nullptr;
    int32_t saved_ = 1;
};

/* The top-left view of a bitmap whose pixels a worker changes, without
   ever leaving the caller's bitmap turned. A bitmap stored top-left is
   worked as it is; any other is worked in a private copy turned to the
   top-left view, and commit() turns the copy back and writes its rows into
   the caller's storage. Turning needs new pixel storage, so everything
   that can fail for lack of memory comes before the caller's pixels
   change: a failed work or commit leaves the bitmap as it was. A bitmap
   that is only read (a combine source) is opened and never committed. */
class TopLeftView {
public:
    TopLeftView() = default;
    TopLeftView(const TopLeftView &) = delete;
    TopLeftView &operator=(const TopLeftView &) = delete;
    ~TopLeftView() { release(); }
    int32_t open(BitmapHandle *bitmap) {
        release();
        if (!bitmap) return ZZV_ERR_INVALID_BITMAP;
        if (bitmap->Orientation == 1) {
            view_ = bitmap;
            return 1;
        }
        /* An orientation the bitmap could not be turned back to. */
        if (bitmap->Orientation < 1 || bitmap->Orientation > 8) return ZZV_ERR_PARAMETER;
        if (!RegionFitsDescriptor(bitmap)) return ZZV_ERR_INVALID_BITMAP;
        /* The kernel vouches for the descriptor before its Width sizes a
           buffer. */
        BitmapAccess vouch;
        const int32_t access = vouch.take(bitmap);
        if (access != 1) return access;
        vouch.release();
        const int64_t rowBytes = (static_cast<int64_t>(bitmap->Width) * bitmap->BitsPerPixel + 7) / 8;
        if (bitmap->Width < 1 || bitmap->Height < 1 || bitmap->BitsPerPixel < 1 || rowBytes > 0x7FFFFFFF)
            return ZZV_ERR_INVALID_BITMAP;
        if (!ZZV_BLOCK_ALLOC(row_, rowBytes) || !copy_.allocate()) return ZZV_ERR_NO_MEMORY;
        const int32_t r = KrnChangeViewPerspective(copy_.get(), bitmap, ZZV_BITMAP_SIZE, 1, 0);
        if (r != 1) {
            copy_.reset();
            return r;
        }
        bitmap_ = bitmap;
        rowBytes_ = static_cast<uint32_t>(rowBytes);
        view_ = copy_.get();
        return 1;
    }
    BitmapHandle *view() const { return view_; }
    /* After a successful work: 1, or the failure that kept the results from
       the caller's bitmap (which then is as it was). */
    int32_t commit() {
        if (!bitmap_) return 1;
        BitmapHandle *c = copy_.get();
        int32_t r = KrnChangeViewPerspective(nullptr, c, ZZV_BITMAP_SIZE, bitmap_->Orientation, 0);
        if (r != 1) return r;
        if (c->Width != bitmap_->Width || c->Height != bitmap_->Height || c->BitsPerPixel != bitmap_->BitsPerPixel)
            return ZZV_ERR_INVALID_BITMAP;
        BitmapAccess access;
        if ((r = access.take(bitmap_)) != 1) return r;
        for (int32_t y = 0; r == 1 && y < bitmap_->Height; ++y) {
            int32_t n = KrnGetBitmapRow(c, row_.get(), y, rowBytes_);
            if (n >= 0) n = KrnPutBitmapRow(bitmap_, row_.get(), y, rowBytes_);
            if (n < 0) r = n;
        }
        access.release();
        if (r == 1) KrnNotifyBitmapChanged(bitmap_);
        release();
        return r;
    }
    void release() {
        copy_.reset();
        row_.reset();
        bitmap_ = nullptr;
        view_ = nullptr;
    }

private:
    BitmapHandle *bitmap_ = nullptr; /* the caller's bitmap when a copy is worked */
    BitmapHandle *view_ = nullptr;
    OwnedBitmap copy_;
    KrnBlock<uint8_t> row_;
    uint32_t rowBytes_ = 0;
};

/* The work's result, or a restoring step's failure when the work succeeded. */
inline int32_t FirstFailure(int32_t result, int32_t restored) { return result == 1 ? restored : result; }

/* The one descriptor check of the exports, in the documented order: null,
   pixels, struct size, 32-bit gray, signed samples. The options say how
   each step answers, or move or skip it. */
enum CheckOptions : uint32_t {
    kCheckDefault = 0,
    kRejectSigned = 0x1,          /* -1360 for signed samples */
    kNullIs814 = 0x2,             /* a null descriptor gives -814 instead of -2 */
    kNoPixelsIs144 = 0x4,         /* Flags 0x1 clear gives -144 instead of -2 */
    kSkipGray32 = 0x8,            /* no -1364 check */
    kSkipPixels = 0x10,           /* no pixel check (descriptor-only exports) */
    kPixelsLast = 0x20,           /* the pixel check after size and 32-bit gray */
    kAllowNoPixels = kSkipPixels, /* workers of the lookup table alone */
};

/* Each step for every bitmap before the next step: checking a pair gives
   the same code whichever of the two fails. */
inline int32_t CheckBitmaps(std::initializer_list<const BitmapHandle *> bitmaps, uint32_t options = kCheckDefault) {
    for (const BitmapHandle *b : bitmaps)
        if (!b) return (options & kNullIs814) ? ZZV_ERR_NULL_POINTER : ZZV_ERR_INVALID_BITMAP;
    const bool pixels = !(options & kSkipPixels);
    const int32_t noPixels = (options & kNoPixelsIs144) ? ZZV_ERR_NO_PIXEL_DATA : ZZV_ERR_INVALID_BITMAP;
    if (pixels && !(options & kPixelsLast))
        for (const BitmapHandle *b : bitmaps)
            if (!(b->Flags & ZZV_FLAG_ALLOCATED)) return noPixels;
    for (const BitmapHandle *b : bitmaps)
        if (b->StructSize != ZZV_BITMAP_SIZE && b->StructSize != ZZV_BITMAP_SIZE_OLD) return ZZV_ERR_STRUCT_SIZE;
    if (!(options & kSkipGray32))
        for (const BitmapHandle *b : bitmaps)
            if (b->ColorOrder == ZZV_ORDER_GRAY && b->BitsPerPixel == 32) return ZZV_ERR_GRAY32;
    if (pixels && (options & kPixelsLast))
        for (const BitmapHandle *b : bitmaps)
            if (!(b->Flags & ZZV_FLAG_ALLOCATED)) return noPixels;
    if (options & kRejectSigned)
        for (const BitmapHandle *b : bitmaps)
            if (b->Flags & ZZV_FLAG_SIGNED) return ZZV_ERR_SIGNED;
    return ZZV_SUCCESS;
}

inline int32_t CheckBitmap(const BitmapHandle *b, uint32_t options = kCheckDefault) {
    return CheckBitmaps({b}, options);
}

/* Replaces HighBit -1 by BitsPerPixel - 1 in a valid descriptor: one whose
   pixels the kernel grants access to (or, without pixels, of a depth the
   library knows). A descriptor about to be refused is left as it was, so
   that restoring a wrong depth gives the caller's bitmap back whole. */
inline void NormalizeHighBit(BitmapHandle *b) {
    if (b->HighBit != -1) return;
    const int32_t bits = b->BitsPerPixel;
    if (!((bits >= 1 && bits <= 8) || bits == 12 || bits == 16 || bits == 24 || bits == 32 || bits == 48 || bits == 64))
        return;
    if (b->Flags & ZZV_FLAG_ALLOCATED) {
        uint32_t state = 0;
        if (KrnAccessBitmap(b, &state) != ZZV_SUCCESS) return;
        KrnReleaseBitmap(b, state, 1);
    }
    b->HighBit = bits - 1;
}

/* Descriptor and window checks of the window filters, in their documented
   order: null -2, structure size -789, 32-bit gray -1364, N = 0 -13. 1 when
   the call may go on. */
inline int32_t CheckWindowFilter(const BitmapHandle *bitmap, uint32_t dimension) {
    if (const int32_t r = CheckBitmap(bitmap, kSkipPixels); r != ZZV_SUCCESS) return r;
    if (dimension == 0) return ZZV_ERR_PARAMETER;
    return ZZV_SUCCESS;
}

/* Init flags of the window filters. An 8-bit gray-order bitmap would work
   as 16-bit words (v << 8, written back as v >> 8); for window means and
   extremes that gives exactly the 8-bit result, so it works in 8-bit gray
   instead and skips two conversions per row. */
inline uint32_t WindowFilterInitFlags(const BitmapHandle *b) {
    const bool gray8 = b->BitsPerPixel == 8 && b->ColorOrder == ZZV_ORDER_GRAY;
    return IP_WHOLE_RUNS | (gray8 ? IP_FORCE_GRAY8 : 0u);
}

/* LUT16 exists only in 216-byte descriptors. */
inline bool HasLut16Fields(const BitmapHandle *b) { return b->StructSize == ZZV_BITMAP_SIZE; }

/* Entries of a lookup table that the bitmap's values index: the significant
   range LowBit ... HighBit of gray data (HighBit -1 read as the depth's top
   bit), 256 for other bitmaps below 48 bits, 65536 from 48 bits; 0 for a
   range that is empty, outside the depth or wider than 16 bits. */
inline uint32_t LutEntriesNeeded(const BitmapHandle *b) {
    const int32_t bits = b->BitsPerPixel;
    if (bits >= 48) return 65536u;
    if (b->ColorOrder != ZZV_ORDER_GRAY) return 256u;
    const int64_t high = b->HighBit == -1 ? static_cast<int64_t>(bits) - 1 : b->HighBit;
    if (b->LowBit < 0 || high < b->LowBit || high >= bits || high - b->LowBit >= 16) return 0;
    return 1u << (high - b->LowBit + 1);
}

/* Before a lookup table is read: the kernel vouches that LUTLength (and
   LUT16Length when withLut16) fit the blocks of their tables (-2 else), and
   a table with entries but fewer than `needed` is refused with -13. The
   readers then index no entry at or beyond `needed`. A length of 0 (or
   less) is a table without entries, which nothing reads. */
inline int32_t CheckLutLengths(BitmapHandle *b, uint32_t needed, bool withLut16) {
    uint32_t state = 0;
    const int32_t r = KrnAccessBitmap(b, &state);
    if (r != ZZV_SUCCESS) return r;
    KrnReleaseBitmap(b, state, 1);
    /* needed 0: no range to index by, so no table with entries fits. */
    auto tooShort = [needed](const void *table, int32_t length) {
        return table && length > 0 && (needed == 0 || static_cast<uint32_t>(length) < needed);
    };
    if (tooShort(b->LUT, b->LUTLength)) return ZZV_ERR_PARAMETER;
    if (withLut16 && HasLut16Fields(b) && tooShort(b->LUT16, b->LUT16Length)) return ZZV_ERR_PARAMETER;
    return ZZV_SUCCESS;
}

/* Entries of a table of `length` entries that a reader may index. */
inline uint32_t UsableEntries(int32_t length, uint32_t needed) {
    if (length <= 0) return 0;
    return static_cast<uint32_t>(length) < needed ? static_cast<uint32_t>(length) : needed;
}

}  // namespace zzv

#endif

/* The signed-data wrapper of the filter exports: a signed gray bitmap (or
   a signed gray-ramp palette bitmap) is converted to unsigned samples, the
   work runs, and the bitmap is converted back with the status callback
   suspended. Uses exports only, so tests can run it as the filter exports
   do. */
#ifndef ZZV_CONVERTUNSIGNEDTOSIGNED_UTL_H
#define ZZV_CONVERTUNSIGNEDTOSIGNED_UTL_H

#include <stdint.h>

#include "rudari.h"
#include "zuzivozod/bitmap.h"
#include "zuzivozod/intensity.h"

namespace zzv {

/* How a signed bitmap goes to unsigned samples and back for the wrapper. */
enum class SignedForm {
    kNone,    /* unsigned, or no gray samples to convert */
    kGray,    /* gray samples: range remap there, keep-mode flip back */
    kPalette, /* indexes into a gray-ramp palette: the palette is flipped */
};

/* Signedness describes gray samples; on colour data or a palette that is
   not a gray ramp the flag has nothing to convert. */
inline SignedForm SignedFormOf(const BitmapHandle *bitmap) {
    if (!bitmap || !(bitmap->Flags & ZZV_FLAG_SIGNED)) return SignedForm::kNone;
    if (bitmap->ColorOrder == ZZV_ORDER_GRAY) return SignedForm::kGray;
    return KrnIsGrayBitmap(bitmap) != 0 ? SignedForm::kPalette : SignedForm::kNone;
}

/* What the flip back needs of gray data, checked before the data is
   converted: a depth of 8, 12 or 16 bits and a bit range within it. */
inline int32_t CheckFlippable(const BitmapHandle *bitmap) {
    const int32_t depth = bitmap->BitsPerPixel;
    if (depth != 8 && depth != 12 && depth != 16) return ZZV_ERR_PARAMETER;
    const int32_t high = bitmap->HighBit == -1 ? depth - 1 : bitmap->HighBit;
    if (bitmap->LowBit < 0 || high < bitmap->LowBit || high >= depth) return ZZV_ERR_INVALID_BITMAP;
    return ZZV_SUCCESS;
}

/* Inverts the top bit of every palette entry's components: a gray ramp's
   signed intensities become offset binary and back (what the range remap
   does to a palette, its 256-entry table being code XOR 0x80). In place
   and without allocating, so the way back cannot fail for lack of memory. */
inline int32_t FlipPaletteSign(BitmapHandle *bitmap) {
    RGBQUAD entries[256];
    const int32_t n = KrnGetBitmapPalette(bitmap, 0, 256, entries);
    if (n < 0) return n;
    if (n == 0) return ZZV_ERR_INVALID_BITMAP;
    for (int32_t i = 0; i < n; ++i) {
        entries[i].rgbBlue ^= 0x80u;
        entries[i].rgbGreen ^= 0x80u;
        entries[i].rgbRed ^= 0x80u;
    }
    return KrnPutBitmapColors(bitmap, 0, n, entries);
}

/* To unsigned samples in the given form; nothing changes on a failure. */
inline int32_t ToUnsignedData(BitmapHandle *bitmap, SignedForm form) {
    if (form == SignedForm::kGray) {
        const int32_t r = CheckFlippable(bitmap);
        if (r != ZZV_SUCCESS) return r;
        return V_IntConvertBitmapSignedToUnsigned(bitmap, 0, 0);
    }
    if (form == SignedForm::kPalette) {
        const int32_t r = FlipPaletteSign(bitmap);
        if (r != ZZV_SUCCESS) return r;
        bitmap->Flags &= ~ZZV_FLAG_SIGNED;
    }
    return ZZV_SUCCESS;
}

/* The back-conversion of the wrapper: flip to signed keeping the bits
   outside the significant range (gray data) or flip the palette back, with
   the status callback suspended. */
inline int32_t RestoreSignedData(BitmapHandle *bitmap, SignedForm form = SignedForm::kGray) {
    if (form == SignedForm::kNone) return ZZV_SUCCESS;
    StatusCallback callback = nullptr;
    void *userData = nullptr;
    KrnSwapStatusCallback(nullptr, nullptr, &callback, &userData);
    int32_t r;
    if (form == SignedForm::kGray) {
        r = V_IntConvertBitmapUnsignedToSigned(bitmap, 1, 0);
    } else {
        r = FlipPaletteSign(bitmap);
        if (r == ZZV_SUCCESS) bitmap->Flags |= ZZV_FLAG_SIGNED;
    }
    KrnSwapStatusCallback(callback, userData, nullptr, nullptr);
    return r;
}

/* Runs work() (returning int32_t) on unsigned samples. A failure of the
   first conversion is returned before work() runs; a failed
   back-conversion is returned when work() succeeded. The back-conversion
   also runs after a failed work(), so the caller's data stays signed; it
   allocates nothing in either form. */
template <class Work>
int32_t WithUnsignedData(BitmapHandle *bitmap, Work work) {
    const SignedForm form = SignedFormOf(bitmap);
    const int32_t r = ToUnsignedData(bitmap, form);
    if (r != ZZV_SUCCESS) return r;
    const int32_t result = work();
    const int32_t back = RestoreSignedData(bitmap, form);
    return result == ZZV_SUCCESS && back != ZZV_SUCCESS ? back : result;
}

}  // namespace zzv

#endif

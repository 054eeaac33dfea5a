/* The signed-data wrapper of the filter exports: a signed gray bitmap is
   converted to unsigned samples, the work runs, and the bitmap is converted
   back with the status callback suspended. Uses exports only, so tests
   can run it as the filter exports do. */
#ifndef ZZV_CONVERTUNSIGNEDTOSIGNED_UTL_H
#define ZZV_CONVERTUNSIGNEDTOSIGNED_UTL_H

#include <stdint.h>

#include "rudari.h"
#include "zuzivozod/bitmap.h"
#include "zuzivozod/intensity.h"

namespace zzv {

/* The back-conversion of the wrapper: flip to signed keeping the bits
   outside the significant range, with the status callback suspended. */
inline int32_t RestoreSignedData(BitmapHandle *bitmap) {
    StatusCallback callback = nullptr;
    void *userData = nullptr;
    KrnSwapStatusCallback(nullptr, nullptr, &callback, &userData);
    int32_t r = V_IntConvertBitmapUnsignedToSigned(bitmap, 1, 0);
    KrnSwapStatusCallback(callback, userData, nullptr, nullptr);
    return r;
}

/* Runs work() (returning int32_t) on unsigned samples. A failure of the
   first conversion is returned before work() runs; a failed
   back-conversion is returned when work() succeeded. The back-conversion
   also runs after a failed work(), so the caller's data stays signed. */
template <class Work>
int32_t WithUnsignedData(BitmapHandle *bitmap, Work work) {
    /* Signedness describes gray samples; on colour or palette data the flag
       has nothing to convert, and the work runs on the data as it is. */
    const bool isSigned = bitmap != nullptr && (bitmap->Flags & ZZV_FLAG_SIGNED) != 0 &&
                          (bitmap->ColorOrder == ZZV_ORDER_GRAY || KrnIsGrayBitmap(bitmap) != 0);
    if (isSigned) {
        int32_t r = V_IntConvertBitmapSignedToUnsigned(bitmap, 0, 0);
        if (r != ZZV_SUCCESS) return r;
    }
    int32_t result = work();
    if (isSigned) {
        int32_t back = RestoreSignedData(bitmap);
        if (result == ZZV_SUCCESS && back != ZZV_SUCCESS) return back;
    }
    return result;
}

}  // namespace zzv

#endif

/* Remap tables of the point operations (gamma, brightness/contrast): their
   lengths and how they go to the remap worker. Include after
   zzv_internal.h. */
#ifndef ZZV_POINT_TABLE_H
#define ZZV_POINT_TABLE_H

#include <stdint.h>

#include "point_power.h"
#include "zuzivozod/intensity.h"

namespace zzv {
namespace point {

inline bool LutFlag(const BitmapHandle *b) { return (b->Flags & ZZV_FLAG_USE_LUT) != 0; }

/* Entries of the significant-bit table: the field LowBit ... HighBit of gray
   data, 256 for other bitmaps below 48 bits, 65536 from 48 bits; 0 for a
   field that is empty or wider than 16 bits. */
inline uint32_t SignificantLength(const BitmapHandle *b) {
    if (b->BitsPerPixel >= 48) return 65536;
    if (b->ColorOrder != ZZV_ORDER_GRAY) return 256;
    const int64_t bits = b->HighBit != -1 ? static_cast<int64_t>(b->HighBit) - b->LowBit + 1 : b->BitsPerPixel;
    if (bits < 1 || bits > 16) return 0;
    return 1u << bits;
}

/* The table a point operation fills: the full remap length when the lookup
   table is in use (or `full`), else the significant-bit length. */
inline int32_t AllocTable(const BitmapHandle *b, KrnBlock<uint32_t> &table, uint32_t *length, bool full) {
    if (full || LutFlag(b)) {
        uint32_t *t = nullptr;
        const int32_t r = AllocRemapTable(b, &t, length);
        if (r != ZZV_SUCCESS) return r;
        table.adopt(t, ZZV_MODULE);
        return *length > 1 ? ZZV_SUCCESS : ZZV_ERR_PARAMETER;
    }
    *length = SignificantLength(b);
    if (*length == 0) return ZZV_ERR_PARAMETER;
    return table.allocate(*length, __LINE__, ZZV_MODULE) ? ZZV_SUCCESS : ZZV_ERR_NO_MEMORY;
}

}  // namespace point
}  // namespace zzv

#endif

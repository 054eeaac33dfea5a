/* Combining a rectangle of one bitmap into another. */
#ifndef ZUZIVOZOD_COMBINE_H
#define ZUZIVOZOD_COMBINE_H

#include <stdint.h>

#include "bitmap.h"

ZZV_BEGIN_DECLS

/* Combine flags: source modifier (bits 0-3), destination modifier (4-7),
   operation (8-11), result modifier (12-15), source, destination and result
   channels (16-19, 20-23, 24-27). */
#define ZZV_CB_SRC_INVERT 0x1u
#define ZZV_CB_SRC_ZERO 0x2u
#define ZZV_CB_SRC_MAX 0x3u
#define ZZV_CB_DST_INVERT 0x10u
#define ZZV_CB_DST_ZERO 0x20u
#define ZZV_CB_DST_MAX 0x30u
#define ZZV_CB_OP_AND 0x000u
#define ZZV_CB_OP_OR 0x100u
#define ZZV_CB_OP_XOR 0x200u
#define ZZV_CB_OP_ADD 0x300u
#define ZZV_CB_OP_SUB_DS 0x400u /* destination - source */
#define ZZV_CB_OP_SUB_SD 0x500u /* source - destination */
#define ZZV_CB_OP_MUL 0x600u
#define ZZV_CB_OP_DIV_DS 0x700u /* destination * maximum / source */
#define ZZV_CB_OP_DIV_SD 0x800u /* source * maximum / destination */
#define ZZV_CB_OP_AVG 0x900u
#define ZZV_CB_OP_MIN 0xA00u
#define ZZV_CB_OP_MAX 0xB00u
#define ZZV_CB_OP_ABSDIFF 0xC00u
#define ZZV_CB_RES_INVERT 0x1000u
#define ZZV_CB_RES_ZERO 0x2000u
#define ZZV_CB_RES_MAX 0x3000u
#define ZZV_CB_SRC_CHANNEL(c) ((uint32_t)(c) << 16)
#define ZZV_CB_DST_CHANNEL(c) ((uint32_t)(c) << 20)
#define ZZV_CB_RES_CHANNEL(c) ((uint32_t)(c) << 24)
#define ZZV_CB_KERNEL 0x4000000u /* hand the combine to KrnCombineBitmap */

/* Combines (sourceX, sourceY, width, height) of source into (x, y, ...) of
   destination, inside the destination's region (or the source's region moved
   onto it); progress 0 ... 100. */
ZZV_API(int32_t) V_IntCombineBitmap(BitmapHandle *destination, int32_t x, int32_t y, int32_t width, int32_t height,
                                    BitmapHandle *source, int32_t sourceX, int32_t sourceY, uint32_t flags);
/* The same without progress; signed bitmaps are converted in place. */
ZZV_API(int32_t) V_IntCombineBitmapNoInc(BitmapHandle *destination, int32_t x, int32_t y, int32_t width, int32_t height,
                                         BitmapHandle *source, int32_t sourceX, int32_t sourceY, uint32_t flags);

ZZV_END_DECLS

#endif

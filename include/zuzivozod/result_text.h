/* One table of the result codes with a message each, for callers that show
   results to people (the command-line tool, tests, documentation). */
#ifndef ZUZIVOZOD_RESULT_TEXT_H
#define ZUZIVOZOD_RESULT_TEXT_H

#include <stdint.h>

typedef struct ZzvResultText {
    int32_t code;
    const char *name;
    const char *message;
} ZzvResultText;

static const ZzvResultText kZzvResultTexts[] = {
    {1, "SUCCESS", "success"},
    {2, "NOTHING_TO_PROCESS", "nothing to process: the clip rectangle is empty"},
    {0, "CANCELLED", "cancelled by the status callback"},
    {-1, "NO_MEMORY", "a memory allocation failed"},
    {-2, "INVALID_BITMAP", "invalid bitmap: null descriptor, no pixel data, or LowBit above HighBit"},
    {-11, "THRESHOLD", "a threshold exceeds the largest sample value of the bitmap's depth"},
    {-12, "FORMAT", "the bitmap's format is not supported by this operation"},
    {-13, "PARAMETER", "invalid parameter: a mode, flag, size or range outside what the operation accepts"},
    {-30, "NO_REGION", "the bitmap has no region"},
    {-56, "EMPTY_REGION_RECT", "the bitmap's region has an empty bounding rectangle"},
    {-144, "NO_PIXEL_DATA", "no pixel data, or no pixel to scan in the clip rectangle"},
    {-789, "STRUCT_SIZE", "the descriptor's StructSize is neither 216 nor 176"},
    {-814, "NULL_POINTER", "a required pointer argument is null"},
    {-1360, "SIGNED", "the operation does not support signed sample data"},
    {-1364, "GRAY32", "32-bit grayscale bitmaps are not supported"},
};

/* The message of a code, or null for a code of no table entry (codes from a
   status callback pass through unchanged). */
static inline const char *ZzvResultMessage(int32_t code) {
    for (unsigned i = 0; i < sizeof(kZzvResultTexts) / sizeof(kZzvResultTexts[0]); ++i)
        if (kZzvResultTexts[i].code == code) return kZzvResultTexts[i].message;
    return 0;
}

#endif

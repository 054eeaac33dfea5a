/* PNG files as kernel bitmaps. */
#ifndef ZZV_TOOL_PNG_IO_H
#define ZZV_TOOL_PNG_IO_H

#include <string>

#include "rudari.h"

namespace zzvtool {

struct LoadOptions {
    int bits = 0;          /* 12: 16-bit gray data stored as a 12-bit bitmap */
    bool isSigned = false; /* gray samples are two's complement */
    int lowBit = -2;       /* -2: leave as loaded */
    int highBit = -2;
};

/* Loads path into *bitmap (a zeroed 216-byte descriptor) through the kernel.
   Returns false with a message in *error. */
bool LoadPng(const std::string &path, BitmapHandle *bitmap, const LoadOptions &options, std::string *error);
/* Writes the bitmap in its own format: palette, gray 8/12/16, RGB(A) 8/16. */
bool SavePng(const std::string &path, const BitmapHandle *bitmap, std::string *error);

}  // namespace zzvtool

#endif

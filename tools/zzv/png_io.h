/* PNG files as kernel bitmaps. */
#ifndef ZZV_TOOL_PNG_IO_H
#define ZZV_TOOL_PNG_IO_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "rudari.h"

namespace zzvtool {

struct LoadOptions {
    int bits = 0;          /* 12: 16-bit gray data stored as a 12-bit bitmap */
    bool isSigned = false; /* gray samples are two's complement */
    int lowBit = -2;       /* -2: leave as loaded */
    int highBit = -2;
    int depth = 0; /* 8 or 16: every sample converted to this depth (palette and low-depth input expanded) */
    bool expandIndexed = false; /* palette and low-depth input expanded to 8 bits per component */
};

/* What the file held, for writing the result back in the same kind. */
struct PngKind {
    bool grayAlpha = false; /* gray+alpha, loaded as 32/64-bit colour with alpha */
    bool indexed = false;   /* palette or 1/2/4-bit gray */
};

/* Progress of a long step: rows done out of rows. */
using RowProgress = std::function<void(int64_t done, int64_t total)>;

/* Loads path ("-": standard input) into *bitmap (a zeroed 216-byte
   descriptor) through the kernel. Returns false with a message naming the
   file in *error. */
bool LoadPng(const std::string &path, BitmapHandle *bitmap, const LoadOptions &options, std::string *error,
             PngKind *kind = nullptr);
/* Writes the bitmap in its own format (palette, gray 8/12/16, RGB(A) 8/16;
   gray+alpha when kind says so and every pixel is gray) to an open file. */
bool SavePng(FILE *file, const BitmapHandle *bitmap, const PngKind &kind, std::string *error,
             const RowProgress &progress = nullptr);

/* Samples of one row as plain values per channel (palette entries looked up,
   12-bit data unpacked); channels are named by ChannelNames. */
bool ReadSamples(const BitmapHandle *bitmap, int32_t y, std::vector<uint32_t> *samples);
std::vector<const char *> ChannelNames(const BitmapHandle *bitmap);

}  // namespace zzvtool

#endif

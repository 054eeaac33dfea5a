/* Internals shared by the extraction modules. */
#ifndef ZZV_EXTRACTOBJECTS_H
#define ZZV_EXTRACTOBJECTS_H

#include "record_kit.h"
#include "zuzivozod/objects.h"

namespace zzv {

/* The checked options of one extraction. */
struct ExtractSettings {
    uint32_t flags = 0;
    RECT scan = {0, 0, 0, 0};
    int32_t minSize = 0, maxSize = 0;
    uint32_t holeThreshold = 0;
    double ratio = 0.0;
    int32_t minSide = -1;
    const ExtractColor *colors = nullptr;
    uint32_t colorCount = 0; /* 0: by brightness */
    int32_t maxObjects = 0;
    ExtractAcceptCallback accept = nullptr;
    int32_t perimeter1 = 0, countdown = 0, perimeter2 = 0;
    bool invertBits = false; /* 1-bit rows: palette index 1 is the foreground */
};

/* The raster pass into root's list sets (one per colour, or one). */
int32_t RunPass(ExtractAllocatorSet *pools, ExtractObjectsData *root, const ExtractSettings &s, BitmapHandle *bitmap);

}  // namespace zzv

#endif

/* Frame internals shared by the library's modules but not exported: the row
   writer with its conversion modes and the progress step. */
#ifndef ZZV_IMGPROC_INTERNAL_H
#define ZZV_IMGPROC_INTERNAL_H

#include <stdint.h>

#include "zuzivozod/imgproc.h"

namespace zzv {

/* How the writer treats the working row before it is stored. */
enum class PutConversion {
    Always,        /* convert working to stored format on every write */
    WhenConverting /* only when the context converts rows (ConvertRows): rows
                      of a context opened with flag 0x8 are written raw */
};

/* The writer behind V_ImageProcessPut, PutNoInc and PutReal: converts the row
   (per `conversion`), keeps the stored fourth component of 32/64-bit colour,
   merges untouched bits, writes the region's runs of the
   row (the caller's runs when given, else the region's, relative to ClipLeft)
   and, with `report`, advances the context's progress by one row. Returns 1,
   -13 for a null context or buffer, or the callback's result. */
int32_t ImageProcessWrite(ImageProcessContext *context, void *buffer, int32_t row, uint32_t *runs, uint32_t count,
                          bool report, PutConversion conversion);

/* What a working row becomes when it is written with V_ImageProcessPut2 and
   read back with V_ImageProcessGet2, in place: the conversion to the stored
   format and back. Only for contexts that RoundTripsRows. */
void StoredRoundTrip(const ImageProcessContext *context, void *buffer);

/* The context's writes convert the whole row and do nothing else: no
   palette matching, raw rows, merged bits or kept fourth component. */
bool RoundTripsRows(const ImageProcessContext *context);

/* Advances a progress block by `units` units (calls the callback when the
   percentage moved); 1 or the callback's result. No callback: 1. */
int32_t StatusAdvance(StatusBlock *status, uint32_t units);

}  // namespace zzv

#endif

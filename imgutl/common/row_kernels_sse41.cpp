/* The row kernels of the SSE4.1 level (unsigned 16-bit minimum, maximum
   and packing). Only the kernels take the level's instructions (a target region: the
   inline functions of the headers stay baseline code wherever they are
   emitted); the table is used only on a processor that has the level. */
#include "row_kernels.h"

#include <smmintrin.h>

/* GCC takes a target pragma; clang (the fuzz build) an attribute on every
   function of the region. */
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.1"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse4.1")
#endif

#define ZZV_VEC_LEVEL 41
#define ZZV_LEVEL_KERNELS
#include "row_kernels_level.h"

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#define ZZV_LEVEL_FILL FillRowKernelsSse41
#include "row_kernels_level.h"

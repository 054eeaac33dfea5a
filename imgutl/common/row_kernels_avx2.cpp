/* The row kernels of the AVX2 level (32-byte vectors). Only the kernels take the level's instructions (a target region: the
   inline functions of the headers stay baseline code wherever they are
   emitted); the table is used only on a processor that has the level. */
#include "row_kernels.h"
#include "point_power.h"
#include <string.h>
#include "zzv_random.h"

#include <immintrin.h>

/* GCC takes a target pragma; clang (the fuzz build) an attribute on every
   function of the region. */
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#define ZZV_VEC_LEVEL 256
#define ZZV_LEVEL_KERNELS
#include "row_kernels_level.h"

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#define ZZV_LEVEL_FILL FillRowKernelsAvx2
#include "row_kernels_level.h"

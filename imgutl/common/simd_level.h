/* The SIMD levels and the processor's support for them. Self-contained
   (no library state), so that tools can ask the same question. */
#ifndef ZZV_SIMD_LEVEL_H
#define ZZV_SIMD_LEVEL_H

namespace zzv {

/* In ascending order: each level implies the ones before it. */
enum class SimdLevel { Scalar, Sse2, Sse41, Avx2 };
constexpr int kSimdLevels = 4;

/* "scalar", "sse2", "sse41", "avx2". */
const char *SimdLevelName(SimdLevel level);
/* Whether this processor (and, for AVX2, the operating system's saving of
   the wide registers) supports the level; from cpuid, asked once. */
bool CpuHasSimdLevel(SimdLevel level);
/* The level a ZZV_SIMD value asks for, if the processor has it; the best
   level it has otherwise (an unknown name, none, or one the processor
   lacks). `built` caps the best level at the ones this build carries. */
SimdLevel ChooseSimdLevel(const char *forced, SimdLevel built);

}  // namespace zzv

#endif

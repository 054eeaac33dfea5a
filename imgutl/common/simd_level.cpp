/* cpuid and xgetbv, asked once per process. */
#include "simd_level.h"

#include <string.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace zzv {

namespace {

struct Features {
    bool sse2 = false, sse41 = false, avx2 = false;
};

// On other processors the body is empty, so every flag stays false and only Scalar is reported as
// supported.
Features Probe() {
    Features f;
#if defined(__i386__) || defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    f.sse2 = (d & bit_SSE2) != 0;
    f.sse41 = f.sse2 && (c & bit_SSE4_1) != 0;
    const bool osxsave = (c & bit_OSXSAVE) != 0, avx = (c & bit_AVX) != 0;
    // Must come before xgetbv, which raises an invalid-opcode fault unless the system has enabled
    // OSXSAVE. The SSE flags already found are kept.
    if (!f.sse41 || !osxsave || !avx) return f;
    /* The operating system saves the XMM and YMM state (XCR0 bits 1, 2). */
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    (void)hi;
    // Both bits are needed: lo = 3 gives 3 & 6 = 2, so avx2 stays false.
    if ((lo & 6u) != 6u) return f;
    // __cpuid_count does not check the highest supported leaf itself.
    if (__get_cpuid_max(0, nullptr) < 7) return f;
    __cpuid_count(7, 0, a, b, c, d);
    f.avx2 = (b & bit_AVX2) != 0;
#endif
    return f;
}

// Indexed by the numeric value of SimdLevel, so the order must match the enum.
const char *const kNames[kSimdLevels] = {"scalar", "sse2", "sse41", "avx2"};

}  // namespace

const char *SimdLevelName(SimdLevel level) {
    const int i = static_cast<int>(level);
    return i >= 0 && i < kSimdLevels ? kNames[i] : "unknown";
}

bool CpuHasSimdLevel(SimdLevel level) {
    static const Features f = Probe();
    switch (level) {
    case SimdLevel::Scalar: return true;
    case SimdLevel::Sse2: return f.sse2;
    case SimdLevel::Sse41: return f.sse41;
    case SimdLevel::Avx2: return f.avx2;
    }
    return false;
}

SimdLevel ChooseSimdLevel(const char *forced, SimdLevel built) {
    SimdLevel best = SimdLevel::Scalar;
    for (int i = 1; i <= static_cast<int>(built); ++i)
        if (CpuHasSimdLevel(static_cast<SimdLevel>(i))) best = static_cast<SimdLevel>(i);
    if (!forced) return best;
    // The match is exact and case-sensitive, and stops at built: "avx2" with built = Sse41 matches
    // nothing and yields best.
    for (int i = 0; i <= static_cast<int>(built); ++i)
        if (strcmp(forced, kNames[i]) == 0 && CpuHasSimdLevel(static_cast<SimdLevel>(i)))
            return static_cast<SimdLevel>(i);
    return best;
}

}  // namespace zzv

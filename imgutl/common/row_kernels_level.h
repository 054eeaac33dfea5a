/* The kernels of a wider SIMD level, written once over the operations of
   row_kernels_vec.h: included twice by each level's file, inside its target
   region with ZZV_LEVEL_KERNELS (the kernels) and after it with
   ZZV_LEVEL_FILL set to the name of the table filler. */
#if defined(ZZV_LEVEL_KERNELS)
namespace zzv {

namespace {

#include "row_kernels_vec.h"

template <class S, class T>
void SymmetricStrided8(const S *base, int32_t step, T *out, int32_t m, const uint16_t *w, int32_t half,
                       const Divider &div) {
    auto tap = [base, step](int32_t j) { return base + static_cast<ptrdiff_t>(j) * step; };
    if (!Symmetric16<S>(tap, out, m, w, half, div))
        detail::kRowKernelsSse2.symmetricStrided8(base, step, out, m, w, half, div);
}
void SymmetricRows8(const uint8_t *const *rows, uint8_t *out, int32_t m, const uint16_t *w, int32_t half,
                    const Divider &div) {
    auto tap = [rows](int32_t j) { return rows[j]; };
    if (!Symmetric16<uint8_t>(tap, out, m, w, half, div))
        detail::kRowKernelsSse2.symmetricRows8(rows, out, m, w, half, div);
}

void SymmetricStrided16(const uint16_t *base, int32_t step, uint16_t *out, int32_t m, const uint16_t *w, int32_t half,
                        const Divider &div) {
    auto tap = [base, step](int32_t j) { return base + static_cast<ptrdiff_t>(j) * step; };
    if (!SymmetricWide(tap, out, m, w, half, div))
        detail::kRowKernelsSse2.symmetricStrided16(base, step, out, m, w, half, div);
}
void SymmetricRows16(const uint16_t *const *rows, uint16_t *out, int32_t m, const uint16_t *w, int32_t half,
                     const Divider &div) {
    auto tap = [rows](int32_t j) { return rows[j]; };
    if (!SymmetricWide(tap, out, m, w, half, div)) detail::kRowKernelsSse2.symmetricRows16(rows, out, m, w, half, div);
}

}  // namespace

}  // namespace zzv
#undef ZZV_LEVEL_KERNELS
#elif defined(ZZV_LEVEL_FILL)
namespace zzv {

void detail::ZZV_LEVEL_FILL(RowKernelTable &t) {
    t.symmetricStrided8 = SymmetricStrided8<uint16_t, uint8_t>;
    t.symmetricRows8 = SymmetricRows8;
    t.symmetricStrided16 = SymmetricStrided16;
    t.symmetricRows16 = SymmetricRows16;
    t.extremeOfRows8 = ExtremeOfRowsAny<uint8_t>;
    t.extremeOfRows16 = ExtremeOfRowsAny<uint16_t>;
    t.ringExtremes8 = RingExtremesAny<uint8_t>;
    t.ringExtremes16 = RingExtremesAny<uint16_t>;
    t.suffixExtremes8 = SuffixExtremesAny<uint8_t>;
    t.suffixExtremes16 = SuffixExtremesAny<uint16_t>;
    t.prefixSums8 = PrefixSums32Vec<uint8_t>;
    t.prefixSums16 = PrefixSums32Vec<uint16_t>;
    t.prefixSums8to16 = PrefixSums8to16Vec;
    t.slideDivide8 = SlideDivide8Vec;
    t.slideDivide32to8 = SlideDivide32Vec<uint8_t, uint32_t>;
    t.slideDivide32to16 = SlideDivide32Vec<uint16_t, uint32_t>;
    t.slideDivide16in32to8 = SlideDivide32Vec<uint8_t, uint16_t>;
    t.sharpen8 = Sharpen8Vec;
    t.sharpen16 = Sharpen16Vec;
}

}  // namespace zzv
#undef ZZV_LEVEL_FILL
#endif

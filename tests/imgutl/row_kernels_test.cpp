/* The row kernels: every SIMD kernel against its scalar twin on lengths
   0 ... 67, every alignment mod 16 and extreme as well as random samples;
   the composite kernels (extremes, sums, gather) and the divider against
   plain references; the ZZV_SIMD choice. */
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "row_kernels.h"
#include "zzv_random.h"
#include "zzv_test.h"

namespace {

using zzv::RowKernelTable;

// The scalar table is dereferenced without a null check, so RowKernelsAt must return a table for
// SimdLevel::Scalar in every build that runs these tests. It is the twin that the comparisons
// below run beside the vector levels, and several tests also check it directly against plain
// arithmetic.
const RowKernelTable &Scalar() { return *zzv::RowKernelsAt(zzv::SimdLevel::Scalar); }

/* The tables to check: every level this build and this processor have;
   Wider() without the scalar one. */
std::vector<const RowKernelTable *> Levels() {
    std::vector<const RowKernelTable *> out;
    // Tables are collected in ascending order of the enum value, and levels for which RowKernelsAt
    // returns null are left out. Two users depend on that order: Wider() drops the first entry as
    // the scalar one, and EnvironmentForcesALevel takes the last entry as the best level.
    for (int32_t i = 0; i < zzv::kSimdLevels; ++i)
        if (const RowKernelTable *t = zzv::RowKernelsAt(static_cast<zzv::SimdLevel>(i))) out.push_back(t);
    return out;
}
std::vector<const RowKernelTable *> Wider() {
    std::vector<const RowKernelTable *> out = Levels();
    // Erasing the first element needs a list that is not empty, which holds because the scalar
    // level is present and has the lowest index. Where nothing but the scalar level exists the
    // result is empty, and loops over Wider() then run no comparison; tests that check a twin by
    // itself do so outside those loops or walk Levels() instead.
    out.erase(out.begin());
    return out;
}

// The traces print a fill as its number, 0 for kZero to 3 for kAlternate, so reordering the names
// changes how a failure message reads. The zero and maximum fills drive sums and comparisons to
// their limits, while the alternating one puts both limits next to each other within one vector.
enum Fill { kZero, kMax, kRandom, kAlternate };
const Fill kFills[] = {kZero, kMax, kRandom, kAlternate};

// Builds n values that depend on nothing but the arguments, so a failing case can be repeated from
// the numbers in its trace. Callers add the alignment offset to n and pass data() + a to the
// kernel, which makes the a leading values part of the buffer but not of the kernel's input. T has
// to be unsigned for the maximum to come out right.
template <class T>
std::vector<T> Samples(size_t n, Fill fill, uint32_t seed) {
    // For the narrow types ~T{0} is promoted to int and gives -1; the cast back turns that into
    // 255 for uint8_t and 65535 for uint16_t. For uint32_t the complement is already unsigned and
    // is 0xFFFFFFFF.
    const T max = static_cast<T>(~T{0});
    zt::Rng rng(seed);
    std::vector<T> v(n);
    for (size_t i = 0; i < n; ++i) {
        switch (fill) {
        case kZero: v[i] = 0; break;
        case kMax: v[i] = max; break;
        case kRandom: v[i] = static_cast<T>(rng.next()); break;
        // The pattern counts from the start of the buffer, not from the alignment offset. With a =
        // 0 the kernel's first value is 0, with a = 1 it is the maximum, so the two alignments
        // also swap which lanes hold the extremes.
        case kAlternate: v[i] = (i & 1) ? max : 0; break;
        }
    }
    return v;
}

/* Each alignment mod 16 that a T can have: element offsets 0 ... 16 /
   sizeof(T) - 1 into a buffer that ends where the data ends (overreads
   fall outside the block). */
template <class T>
constexpr int32_t Alignments() {
    // This gives 16 offsets for bytes, 8 for 16-bit and 4 for 32-bit values. Consecutive offsets
    // step through the residues one element at a time, so the full set of residues is covered even
    // if the vector's own storage does not begin on a 16-byte boundary.
    return 16 / static_cast<int32_t>(sizeof(T));
}

// The kernel comes in as a pointer to a member of the table, so one loop nest serves the three
// sample widths and calls the same entry of two tables. The result has comps entries ahead of the
// n sums: the sum up to value k stands at k + comps. Since n need not be a multiple of comps, rows
// that end in the middle of a pixel are covered too.
template <class T>
void PrefixTwins(void (*RowKernelTable::*kernel)(const T *, int32_t, int32_t, uint32_t *)) {
    for (const RowKernelTable *simd : Wider())
        for (int32_t comps : {1, 2, 3})
            for (int32_t n = 0; n <= 67; ++n)
                for (int32_t a = 0; a < Alignments<T>(); ++a)
                    for (Fill f : kFills) {
                        SCOPED_TRACE(testing::Message() << simd->name << " comps " << comps << " n " << n << " align "
                                                        << a << " fill " << f);
                        std::vector<T> src = Samples<T>(a + n, f, n * 31 + a);
                        // Both results start as 7s and have exactly a + n + comps entries. The
                        // whole vectors are compared afterwards, so a vector kernel that stored
                        // something ahead of its output would show up in the a leading entries.
                        std::vector<uint32_t> want(a + n + comps, 7), got(a + n + comps, 7);
                        (Scalar().*kernel)(src.data() + a, n, comps, want.data() + a);
                        ((*simd).*kernel)(src.data() + a, n, comps, got.data() + a);
                        ASSERT_EQ(got, want);
                        /* The twin itself: running sums per component. */
                        for (int32_t k = 0; k < n; ++k) {
                            // The reference adds each comps-th value up to k. For comps 2 and
                            // values 1, 2, 3, 4 the sum at k = 2 starts at j = 0 and is 1 + 3 = 4.
                            // It is a uint32_t on purpose: for 32-bit samples at the maximum fill
                            // the total wraps modulo 2^32, just as the kernel's entries do.
                            uint32_t s = 0;
                            for (int32_t j = k % comps; j <= k; j += comps) s += src[a + j];
                            ASSERT_EQ(want[a + k + comps], s) << k;
                        }
                    }
}

TEST(RowKernels, PrefixSumsMatchTheirTwins) {
    PrefixTwins<uint8_t>(&RowKernelTable::prefixSums8);
    PrefixTwins<uint16_t>(&RowKernelTable::prefixSums16);
    PrefixTwins<uint32_t>(&RowKernelTable::prefixSums32);
}

TEST(RowKernels, SixteenBitBoxKernelsMatchTheirTwins) {
    zzv::Divider div(225);
    // 225 * 255 is 57375, which fits 16 bits, so the divider can be given a 16-bit method for this
    // range. This has to happen before the kernels run, because slideDivide8 works on 16-bit sums
    // with the divider it is handed.
    div.allow16(225 * 255);
    for (const RowKernelTable *simd : Wider())
        for (int32_t n = 0; n <= 67; ++n)
            for (int32_t a = 0; a < Alignments<uint16_t>(); ++a)
                for (Fill f : kFills) {
                    SCOPED_TRACE(testing::Message() << simd->name << " n " << n << " align " << a << " fill " << f);
                    /* Prefix sums, wrapping (the maximum fill of 67 values passes 2^16). */
                    for (int32_t comps : {1, 3}) {
                        const std::vector<uint8_t> src = Samples<uint8_t>(a + n, f, n * 7 + a);
                        std::vector<uint16_t> want(a + n + comps, 7), got(a + n + comps, 7);
                        Scalar().prefixSums8to16(src.data() + a, n, comps, want.data() + a);
                        simd->prefixSums8to16(src.data() + a, n, comps, got.data() + a);
                        ASSERT_EQ(got, want);
                        for (int32_t k = 0; k < n; ++k) {
                            // The reference is summed in 32 bits and then cut to its low 16, which
                            // is what an entry of the uint16_t result can hold. With three
                            // components the sum at k = 5 takes values 2 and 5 and skips the
                            // others.
                            uint32_t sum = 0;
                            for (int32_t j = k % comps; j <= k; j += comps) sum += src[a + j];
                            ASSERT_EQ(want[a + k + comps], sum & 0xFFFF) << k;
                        }
                    }
                    /* The slide: sums up to 225 times 255. */
                    std::vector<uint16_t> sums(a + n), in(a + n), out(a + n);
                    zt::Rng rng(n * 3 + a);
                    for (int32_t k = 0; k < a + n; ++k) {
                        const uint32_t leaving = f == kMax ? 255 : rng.next() % 256;
                        const uint32_t entering = f == kZero ? 0 : rng.next() % 256;
                        // The starting sum contains the leaving sample, so taking it away in the
                        // slide cannot go below zero. For the maximum fill 224 * 255 = 57120 is
                        // added, which brings the sums near the top of the 16-bit range; for the
                        // other fills the factor is 0 and the sums stay below 455.
                        sums[k] = static_cast<uint16_t>(224 * 255 * (f == kMax) + leaving + rng.next() % 200);
                        out[k] = static_cast<uint16_t>(leaving);
                        in[k] = static_cast<uint16_t>(entering);
                    }
                    // The slide writes the new sums over the old ones, so the scalar and the
                    // vector run need separate copies. Sharing one vector would make the second
                    // run slide sums that had already moved.
                    std::vector<uint16_t> wantSums(sums), gotSums(sums);
                    std::vector<uint8_t> wantOut(a + n, 1), gotOut(a + n, 1);
                    Scalar().slideDivide8(wantOut.data() + a, wantSums.data() + a, in.data() + a, out.data() + a, n,
                                          div);
                    simd->slideDivide8(gotOut.data() + a, gotSums.data() + a, in.data() + a, out.data() + a, n, div);
                    ASSERT_EQ(gotSums, wantSums);
                    ASSERT_EQ(gotOut, wantOut);
                    // The quotients are compared with the sums as they stand after the call. This
                    // fixes the order inside the kernel: it first lets one sample in and one out,
                    // and then divides the updated sum.
                    for (int32_t k = a; k < a + n; ++k) ASSERT_EQ(wantOut[k], wantSums[k] / 225) << k;
                }
}

// T is the type of the quotients and S the type of the samples or column values that enter and
// leave; the running sums are 32-bit in each case. sampleMax bounds the values of S, which may be
// narrower than S can hold, because the quotient of a full window has to fit T.
template <class T, class S>
void SlideDivide32Twins(void (*RowKernelTable::*kernel)(T *, uint32_t *, const S *, const S *, int32_t,
                                                        const zzv::Divider &),
                        uint32_t sampleMax) {
    /* Windows of 1, 9, 2601 and 32767 values (the largest below 2^31 for
       16-bit samples). */
    for (uint32_t d : {1u, 9u, 2601u, 32767u}) {
        // One divider serves the complete set of lengths, alignments and fills for its divisor.
        // The largest window with 16-bit samples reaches 32767 * 65535 = 2147385345, just under
        // 2^31 = 2147483648, so its sums stay within the range that Divider::below31 is tested for
        // further down.
        const zzv::Divider div(d);
        for (const RowKernelTable *simd : Wider())
            for (int32_t n = 0; n <= 67; ++n)
                for (int32_t a = 0; a < 4; ++a)
                    for (Fill f : kFills) {
                        SCOPED_TRACE(testing::Message()
                                     << simd->name << " d " << d << " n " << n << " align " << a << " fill " << f);
                        std::vector<uint32_t> sums(a + n);
                        std::vector<S> in(a + n), out(a + n);
                        zt::Rng rng(n * 5 + a + d);
                        for (int32_t k = 0; k < a + n; ++k) {
                            // The modulus is sampleMax + 1 so that the largest sample can be drawn
                            // as well. As sampleMax is at most 65535 here, the addition cannot
                            // overflow.
                            const uint32_t leaving = f == kMax ? sampleMax : rng.next() % (sampleMax + 1);
                            const uint32_t entering =
                                f == kZero ? 0 : (f == kMax ? sampleMax : rng.next() % (sampleMax + 1));
                            // This is what the window holds apart from the leaving sample, at most
                            // (d - 1) * sampleMax. The + 1 also keeps the modulus from becoming
                            // zero for d = 1, where the rest must be 0. After the slide the sum is
                            // rest + entering, at most d * sampleMax, and the quotient therefore
                            // fits T.
                            const uint32_t rest =
                                f == kMax ? (d - 1) * sampleMax : rng.next() % ((d - 1) * sampleMax + 1);
                            sums[k] = rest + leaving;
                            out[k] = static_cast<S>(leaving);
                            in[k] = static_cast<S>(entering);
                        }
                        std::vector<uint32_t> wantSums(sums), gotSums(sums);
                        std::vector<T> wantOut(a + n, 1), gotOut(a + n, 1);
                        (Scalar().*kernel)(wantOut.data() + a, wantSums.data() + a, in.data() + a, out.data() + a, n,
                                           div);
                        ((*simd).*kernel)(gotOut.data() + a, gotSums.data() + a, in.data() + a, out.data() + a, n, div);
                        ASSERT_EQ(gotSums, wantSums);
                        ASSERT_EQ(gotOut, wantOut);
                        // As in the 16-bit slide, the quotient must belong to the updated sum. At
                        // the maximum fill the entering and leaving samples are equal, the sum
                        // stays d * sampleMax, and the quotient has to come out as exactly
                        // sampleMax.
                        for (int32_t k = a; k < a + n; ++k) ASSERT_EQ(wantOut[k], wantSums[k] / d) << k;
                    }
    }
}

TEST(RowKernels, ThirtyTwoBitSlidesMatchTheirTwins) {
    // The explicit types pick the pairing of quotient and input, and the last argument follows the
    // quotient type, not the input type. The first and third calls hold values up to 255 in 32-bit
    // and 16-bit inputs, since a mean above 255 could not be stored in a byte.
    SlideDivide32Twins<uint8_t, uint32_t>(&RowKernelTable::slideDivide32to8, 255);
    SlideDivide32Twins<uint16_t, uint32_t>(&RowKernelTable::slideDivide32to16, 65535);
    SlideDivide32Twins<uint8_t, uint16_t>(&RowKernelTable::slideDivide16in32to8, 255);
}

// The kernel takes two source rows, an offset to a second position in them, and two output rows.
// With inPlace the outputs are the sources themselves, so for small offsets such as 1 or 3 a
// vector's inputs overlap the values it is about to overwrite; it must have loaded them before it
// stores.
template <class T>
void ExtremesStepTwins(void (*RowKernelTable::*kernel)(const T *, const T *, int32_t, int32_t, T *, T *)) {
    for (const RowKernelTable *simd : Wider())
        for (int32_t offset : {0, 1, 3, 16, 17})
            for (bool inPlace : {false, true})
                for (int32_t n = 0; n <= 67; ++n)
                    for (int32_t a = 0; a < Alignments<T>(); ++a)
                        for (Fill f : kFills) {
                            SCOPED_TRACE(testing::Message()
                                         << simd->name << " offset " << offset << (inPlace ? " in place" : "") << " n "
                                         << n << " align " << a << " fill " << f);
                            // The sources hold offset values more than the n results need, which
                            // is the room for reading at i + offset. The data ends right there, so
                            // nothing lies beyond the last value that a step of this length can
                            // ask for.
                            const size_t size = static_cast<size_t>(a + n + offset);
                            const std::vector<T> lo = Samples<T>(size, f, n * 7 + a),
                                                 hi = Samples<T>(size, kRandom, n + a);
                            // The outputs begin as copies of the sources. In the in-place runs
                            // this gives the kernel its input, and in both runs the values before
                            // a and after a + n have known contents, so the comparison of whole
                            // vectors covers them as well.
                            std::vector<T> wantLo(lo), wantHi(hi), gotLo(lo), gotHi(hi);
                            // The lambda chooses the sources per run: the constant rows, or the
                            // output rows of that same run. Each table thus works on its own pair
                            // of buffers, and the in-place result of the scalar run cannot leak
                            // into the input of the vector run.
                            auto run = [&](const RowKernelTable &k, std::vector<T> &outLo, std::vector<T> &outHi) {
                                const T *srcLo = inPlace ? outLo.data() : lo.data();
                                const T *srcHi = inPlace ? outHi.data() : hi.data();
                                (k.*kernel)(srcLo + a, srcHi + a, offset, n, outLo.data() + a, outHi.data() + a);
                            };
                            run(Scalar(), wantLo, wantHi);
                            run(*simd, gotLo, gotHi);
                            ASSERT_EQ(gotLo, wantLo);
                            ASSERT_EQ(gotHi, wantHi);
                        }
}

TEST(RowKernels, ExtremesStepsMatchTheirTwins) {
    ExtremesStepTwins<uint8_t>(&RowKernelTable::extremesStep8);
    ExtremesStepTwins<uint16_t>(&RowKernelTable::extremesStep16);
}

/* Weights of 2 half + 1 taps summing to at most 65536 (and at least 1):
   kind 0 random with zero weights among them, all below 2^15 (the paired
   8-bit path takes them up to half 64); kind 1 a centre above 2^15; kind 2
   one side pair of 2^15 and nothing else; kind 3 small weights summing to
   at most 257, whose 8-bit sums fit 16 bits. */
std::vector<uint16_t> Weights(int32_t half, int32_t kind, uint32_t seed) {
    // The taps are mirrored around index half by writing w[k] and w[2 * half - k] together, which
    // the symmetric kernels rely on when they are handed the complete list. half must be at least
    // 1, because kind 2 writes the two neighbours of the centre.
    std::vector<uint16_t> w(2 * half + 1, 0);
    zt::Rng rng(seed);
    if (kind == 3) {
        uint32_t total = 0;
        for (int32_t k = 0; k < half; ++k) {
            // Side weights are 0 or 1 for long filters and 0 to 19 for short ones. The pairs then
            // total at most 2 * 65 = 130 or 2 * 5 * 19 = 190, which leaves 257 - total positive
            // for the modulus that follows.
            const uint32_t v = rng.next() % (half > 5 ? 2 : 20);
            w[k] = w[2 * half - k] = static_cast<uint16_t>(v);
            total += 2 * v;
        }
        // The centre lies between 1 and 257 - total, so the sum of the weights is at least 1 and
        // at most 257. With 8-bit samples the largest weighted sum is 257 * 255 = 65535, the last
        // value that fits 16 bits.
        w[half] = static_cast<uint16_t>(1 + rng.next() % (257 - total));
        return w;
    }
    if (kind == 2) {
        // Two weights of 32768 give a sum of 65536, the upper limit, with a centre of 0. The value
        // 32768 is the first one that a signed 16-bit lane would read as negative, so this kind
        // keeps kernels from treating weights as signed.
        w[half - 1] = w[half + 1] = 32768;
        return w;
    }
    uint32_t total = 0;
    for (int32_t k = 0; k < half; ++k) {
        // For kind 0 the bound on a side weight shrinks with the filter length: half 1 gives 65536
        // / 3 / 2 = 10922, half 64 gives 65536 / 129 / 2 = 254. The side weights together then
        // stay below 32768. Kind 1 uses the small ramp 1, 2, 3 and so on, which leaves nearly
        // everything to the centre.
        uint32_t v = kind == 0 ? rng.next() % (65536 / (2 * half + 1) / 2 + 1) : static_cast<uint32_t>(k + 1);
        if (kind == 0 && rng.next() % 5 == 0) v = 0;
        w[k] = w[2 * half - k] = static_cast<uint16_t>(v);
        total += 2 * v;
    }
    // For kind 0 the centre is 1 to 32767, which added to sides below 32768 cannot pass the limit
    // of 65536. For kind 1 the centre takes what is missing to 65535: with half 65 the sides total
    // 65 * 66 = 4290 and the centre becomes 61245.
    w[half] = static_cast<uint16_t>(kind == 0 ? 1 + rng.next() % 32767 : 65535 - total);
    return w;
}
uint32_t SumOf(const std::vector<uint16_t> &w) {
    // The sum needs 32 bits: the weights of kind 2 total 65536, which a uint16_t would turn into 0
    // and so into a zero divisor.
    uint32_t s = 0;
    for (uint16_t v : w) s += v;
    return s;
}

// Checks the two forms of a symmetric weighted mean with the same weights and divider. The strided
// form takes its taps from one row, step values apart; the row form takes tap j from row j at the
// same position. S is the sample type of the strided form, T that of the rows and of the results.
template <class S, class T>
void SymmetricTwins(void (*RowKernelTable::*strided)(const S *, int32_t, T *, int32_t, const uint16_t *, int32_t,
                                                     const zzv::Divider &),
                    void (*RowKernelTable::*rows)(const T *const *, T *, int32_t, const uint16_t *, int32_t,
                                                  const zzv::Divider &),
                    uint32_t sampleMax) {
    for (const RowKernelTable *simd : Wider())
        for (int32_t half : {1, 2, 5, 64, 65})
            for (int32_t kind : {0, 1, 2, 3}) {
                const std::vector<uint16_t> w = Weights(half, kind, static_cast<uint32_t>(half * 3 + kind));
                // The divisor is the sum of the weights, which makes the result a mean that stays
                // within the samples' range. Weights() leaves no kind with a sum of zero, so the
                // divider is well defined.
                zzv::Divider div(SumOf(w));
                /* The 16-bit sums where they fit (8-bit results). */
                if (kind == 3 && sampleMax == 255) {
                    div.allow16(255 * SumOf(w));
                    // A nonzero range16 shows that the divider found a 16-bit method for these
                    // weights. Without this check the loops would still agree with the twin, but
                    // possibly without having used the 16-bit sums this case is there for.
                    EXPECT_NE(div.range16, 0u);
                }
                for (int32_t step : {1, 3})
                    for (int32_t m = 0; m <= 67; ++m)
                        for (int32_t a = 0; a < Alignments<T>(); ++a)
                            for (Fill f : kFills) {
                                SCOPED_TRACE(testing::Message()
                                             << simd->name << " half " << half << " kind " << kind << " step " << step
                                             << " m " << m << " align " << a << " fill " << f);
                                /* Strided taps over one gathered row of samples. */
                                std::vector<S> ext = Samples<S>(a + m + 2 * half * step, f, m * 5 + a);
                                // Samples fills the complete width of S, so 8-bit samples held in
                                // 16-bit values have to be brought down to 0 ... 255. The maximum
                                // fill survives this, as 65535 % 256 = 255, and for sampleMax
                                // 65535 the line changes nothing.
                                for (S &v : ext) v = static_cast<S>(v % (sampleMax + 1));
                                std::vector<T> want(a + m, 1), got(a + m, 1);
                                (Scalar().*strided)(ext.data() + a, step, want.data() + a, m, w.data(), half, div);
                                ((*simd).*strided)(ext.data() + a, step, got.data() + a, m, w.data(), half, div);
                                ASSERT_EQ(got, want);
                                /* Row taps, each row at its own alignment. */
                                std::vector<T> rowData = Samples<T>((2 * half + 1) * (m + 16), f, m * 11 + a);
                                std::vector<const T *> taps(2 * half + 1);
                                for (int32_t j = 0; j <= 2 * half; ++j)
                                    taps[j] = rowData.data() + j * (m + 16) + (a + j) % Alignments<T>();
                                // The strided results are still in both vectors at this point and
                                // are equal. Resetting them makes sure that the next comparison
                                // judges what the row kernels wrote and not what was left from
                                // before.
                                std::fill(want.begin(), want.end(), T{1});
                                std::fill(got.begin(), got.end(), T{1});
                                (Scalar().*rows)(taps.data(), want.data() + a, m, w.data(), half, div);
                                ((*simd).*rows)(taps.data(), got.data() + a, m, w.data(), half, div);
                                ASSERT_EQ(got, want);
                                // If the rows hold nothing but the maximum, the weighted sum is
                                // sampleMax times the divisor and the mean is exactly sampleMax. A
                                // quotient that came out one too small would show here even if
                                // twin and vector kernel agreed on it. The m > 0 guards the index,
                                // since an empty row has no last result.
                                if (f == kMax && m > 0) ASSERT_EQ(want[a + m - 1], sampleMax);
                            }
            }
}

TEST(RowKernels, SymmetricSumsMatchTheirTwins) {
    /* 8-bit results from 8-bit samples held as 16-bit values, and from
       8-bit rows; 16-bit from 16-bit, where pair sums carry. */
    SymmetricTwins<uint16_t, uint8_t>(&RowKernelTable::symmetricStrided8, &RowKernelTable::symmetricRows8, 255);
    SymmetricTwins<uint16_t, uint16_t>(&RowKernelTable::symmetricStrided16, &RowKernelTable::symmetricRows16, 65535);
}

TEST(RowKernels, SixteenBitDivisionIsExactWhereAllowed) {
    /* Every divisor from 2 whose 8-bit sums fit 16 bits finds an exact
       method; a range beyond 16 bits gets none. */
    for (uint32_t d = 2; d <= 257; ++d) {
        // The loop ends at 257 because 255 * 257 = 65535 is the largest product that fits 16 bits.
        // For each divisor the test then walks the full range of dividends, so the
        // multiply-and-shift style of shortcut cannot hide a single wrong quotient between sampled
        // values.
        zzv::Divider div(d);
        div.allow16(255 * d);
        ASSERT_EQ(div.range16, 255 * d) << d;
        for (uint32_t x = 0; x <= 255 * d; ++x) ASSERT_EQ(div.quotient16(x), x / d) << x << " / " << d;
    }
    zzv::Divider wide(300);
    // 255 * 300 is 76500, beyond 16 bits. range16 stays 0, which is the value that tells a caller
    // not to use quotient16 with this divider.
    wide.allow16(255 * 300);
    EXPECT_EQ(wide.range16, 0u);
}

// One buffer of nine rows holds everything: rows 0 to 7 are possible taps and row 8 takes the
// result. Comparing the whole buffer after each run therefore checks the result, the gaps between
// rows and that the tap rows were left as they were, all in a single assertion.
template <class T>
void ExtremeOfRowsTwins(void (*RowKernelTable::*kernel)(const T *const *, int32_t, int32_t, bool, T *)) {
    for (const RowKernelTable *simd : Wider())
        for (int32_t taps = 1; taps <= 8; ++taps)
            for (bool maximum : {false, true})
                for (bool inPlace : {false, true})
                    for (int32_t n = 0; n <= 67; ++n)
                        for (int32_t a = 0; a < Alignments<T>(); ++a)
                            for (Fill f : kFills) {
                                SCOPED_TRACE(testing::Message()
                                             << simd->name << " taps " << taps << " max " << maximum << " in place "
                                             << inPlace << " n " << n << " align " << a << " fill " << f);
                                /* Row j at alignment a + j, the first from the fill. */
                                const size_t pitch = static_cast<size_t>(n + 16);
                                std::vector<T> data = Samples<T>(pitch * 9, kRandom, n * 13 + a);
                                const std::vector<T> first = Samples<T>(pitch, f, n + a);
                                std::copy(first.begin(), first.end(), data.begin());
                                std::vector<T> want(data), got(data);
                                auto run = [&](const RowKernelTable &k, std::vector<T> &buf) {
                                    const T *src[8];
                                    for (int32_t j = 0; j < taps; ++j)
                                        src[j] = buf.data() + j * pitch + (a + j) % Alignments<T>();
                                    // In place the result goes over the first tap, at that tap's
                                    // own alignment. The const_cast is sound because src points
                                    // into buf, which is not const. Since a vector kernel replaces
                                    // src[0] while it works, it has to read the first tap of a
                                    // position before it stores there.
                                    T *out = inPlace ? const_cast<T *>(src[0]) : buf.data() + 8 * pitch + a;
                                    (k.*kernel)(src, taps, n, maximum, out);
                                };
                                run(Scalar(), want);
                                run(*simd, got);
                                ASSERT_EQ(got, want);
                            }
}

TEST(RowKernels, ExtremesOfRowsMatchTheirTwins) {
    ExtremeOfRowsTwins<uint8_t>(&RowKernelTable::extremeOfRows8);
    ExtremeOfRowsTwins<uint16_t>(&RowKernelTable::extremeOfRows16);
    /* The twin itself. */
    const uint16_t a[3] = {5, 65535, 0}, b[3] = {7, 1, 0}, c[3] = {6, 2, 65535};
    const uint16_t *rows[3] = {a, b, c};
    uint16_t lo[3], hi[3];
    Scalar().extremeOfRows16(rows, 3, 3, false, lo);
    Scalar().extremeOfRows16(rows, 3, 3, true, hi);
    EXPECT_EQ(std::vector<uint16_t>(lo, lo + 3), (std::vector<uint16_t>{5, 1, 0}));
    EXPECT_EQ(std::vector<uint16_t>(hi, hi + 3), (std::vector<uint16_t>{7, 65535, 65535}));
}

// A ring step reads up to four tap rows, a running row and a suffix row, and writes the combined
// taps, the updated running row and the output row. The loop over shared covers the two overlaps
// named below, in which the kernel's reads and writes touch the same row and its order of loads
// and stores matters.
template <class T>
void RingExtremesTwins(void (*RowKernelTable::*kernel)(const T *const *, int32_t, int32_t, bool, bool, T *, T *,
                                                       const T *, T *)) {
    for (const RowKernelTable *simd : Wider())
        for (int32_t taps = 1; taps <= 4; ++taps)
            for (bool maximum : {false, true})
                for (bool first : {false, true})
                    for (int32_t shared = 0; shared < 3; ++shared) /* none, row = src[0], suffix = running */
                        for (int32_t n = 0; n <= 67; ++n)
                            for (int32_t a = 0; a < Alignments<T>(); ++a)
                                for (Fill f : kFills) {
                                    SCOPED_TRACE(testing::Message()
                                                 << simd->name << " taps " << taps << " max " << maximum << " first "
                                                 << first << " shared " << shared << " n " << n << " align " << a
                                                 << " fill " << f);
                                    /* Rows 0 ... 3 the taps, 4 the row, 5 running, 6 suffix,
                                       7 out, each at its own alignment; the first tap from
                                       the fill. */
                                    const size_t pitch = static_cast<size_t>(n + 16);
                                    std::vector<T> data = Samples<T>(pitch * 8, kRandom, n * 17 + a);
                                    const std::vector<T> fill = Samples<T>(pitch, f, n + a);
                                    std::copy(fill.begin(), fill.end(), data.begin());
                                    std::vector<T> want(data), got(data);
                                    auto run = [&](const RowKernelTable &k, std::vector<T> &buf) {
                                        // The eight pointers are computed anew from the buffer
                                        // passed in, so both runs get the same layout inside their
                                        // own copy. Rows are n + 16 values apart and shifted by at
                                        // most 15, so neighbouring rows do not overlap unless
                                        // shared makes two roles use one row.
                                        T *at[8];
                                        for (int32_t j = 0; j < 8; ++j)
                                            at[j] = buf.data() + j * pitch + (a + j) % Alignments<T>();
                                        const T *src[4] = {at[0], at[1], at[2], at[3]};
                                        T *row = shared == 1 ? at[0] : at[4];
                                        // With shared == 2 the suffix is the running row itself.
                                        // The output then combines the running row with its own
                                        // updated or earlier contents, and a vector level has to
                                        // settle that in the same way as the scalar loop.
                                        const T *suffix = shared == 2 ? at[5] : at[6];
                                        (k.*kernel)(src, taps, n, maximum, first, row, at[5], suffix, at[7]);
                                    };
                                    run(Scalar(), want);
                                    run(*simd, got);
                                    ASSERT_EQ(got, want);
                                }
}

TEST(RowKernels, RingExtremesMatchTheirTwins) {
    RingExtremesTwins<uint8_t>(&RowKernelTable::ringExtremes8);
    RingExtremesTwins<uint16_t>(&RowKernelTable::ringExtremes16);
    /* The twin itself: v = max(a, b) = {7, 9, 4}, running max(r, v), out
       max(suffix, running); the first step takes v as it is. */
    const uint8_t a[3] = {5, 9, 0}, b[3] = {7, 1, 4}, suffix[3] = {0, 10, 3};
    const uint8_t *src[2] = {a, b};
    uint8_t row[3], running[3] = {8, 2, 2}, out[3];
    Scalar().ringExtremes8(src, 2, 3, true, false, row, running, suffix, out);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 3), (std::vector<uint8_t>{7, 9, 4}));
    EXPECT_EQ(std::vector<uint8_t>(running, running + 3), (std::vector<uint8_t>{8, 9, 4}));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{8, 10, 4}));
    // The second call uses the minimum and first = true: v is {5, 1, 0} and replaces the running
    // values {8, 9, 4} left by the call above. The output is the minimum with the suffix {0, 10,
    // 3}, hence {0, 1, 0}. The row passed in still holds the former maxima and is simply
    // overwritten.
    Scalar().ringExtremes8(src, 2, 3, false, true, row, running, suffix, out);
    EXPECT_EQ(std::vector<uint8_t>(running, running + 3), (std::vector<uint8_t>{5, 1, 0}));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0, 1, 0}));
}

// The kernel works in place on count rows that lie pitch values apart and turns each row into the
// extreme of itself and the rows after it. It must go from the last row upwards, because row r can
// then take the finished row r + 1 instead of looking at the remaining rows again.
template <class T>
void SuffixExtremesTwins(void (*RowKernelTable::*kernel)(T *, int32_t, int32_t, int32_t, bool)) {
    for (const RowKernelTable *simd : Wider())
        for (int32_t count : {1, 2, 3, 7})
            for (bool maximum : {false, true})
                for (int32_t n = 0; n <= 67; ++n)
                    for (int32_t a = 0; a < Alignments<T>(); ++a)
                        for (Fill f : kFills) {
                            SCOPED_TRACE(testing::Message() << simd->name << " count " << count << " max " << maximum
                                                            << " n " << n << " align " << a << " fill " << f);
                            /* Rows a pitch apart that is no multiple of a vector; the last from the fill. */
                            const int32_t pitch = n + 5;
                            std::vector<T> data =
                                Samples<T>(static_cast<size_t>(pitch) * count + a + 16, kRandom, n * 19 + a + count);
                            const std::vector<T> fill = Samples<T>(pitch, f, n + a);
                            // The last row feeds into the result of every row above it. Placing
                            // the fill there sends zeros or maxima through the entire chain: a
                            // minimum over a zero last row must be zero in each row.
                            std::copy(fill.begin(), fill.end(), data.begin() + a + (count - 1) * pitch);
                            std::vector<T> want(data), got(data);
                            (Scalar().*kernel)(want.data() + a, pitch, count, n, maximum);
                            ((*simd).*kernel)(got.data() + a, pitch, count, n, maximum);
                            ASSERT_EQ(got, want);
                        }
}

/* Lengths through the vector levels' paths: short rows, the edges of the
   whole-vector tails, and rows long enough for the register pipeline of
   the widest span at every pixel size. */
std::vector<int32_t> SpanLengths() {
    std::vector<int32_t> out;
    // Lengths up to 40 are taken one by one, so each remainder after 8- and 16-value vectors
    // occurs. From 60 on a step of 3 suffices to vary the remainder while keeping the run short,
    // and 257 adds one odd length well above the others.
    for (int32_t n = 0; n <= 40; ++n) out.push_back(n);
    for (int32_t n = 60; n <= 150; n += 3) out.push_back(n);
    out.push_back(257);
    return out;
}

// For n output values the kernel looks at windows of span pixels, with neighbours in a window
// comps values apart. It may use its output row as scratch beyond the n results, so twin and
// vector level are allowed to differ there, and the checks are split into results, the values
// before them and the values after the scratch room.
template <class T>
void SpanExtremesTwins(void (*RowKernelTable::*kernel)(const T *, int32_t, int32_t, int32_t, bool, T *)) {
    const T sentinel = 0x5A;
    for (const RowKernelTable *simd : Wider())
        for (int32_t comps = 1; comps <= 4; ++comps)
            for (int32_t span : {8, 16, 32})
                for (bool maximum : {false, true})
                    for (int32_t n : SpanLengths())
                        for (int32_t a = 0; a < Alignments<T>(); ++a)
                            for (Fill f : kFills) {
                                SCOPED_TRACE(testing::Message()
                                             << simd->name << " comps " << comps << " span " << span << " max "
                                             << maximum << " n " << n << " align " << a << " fill " << f);
                                /* The source random with the fill over every other stretch of
                                   a span, ending where the block ends. */
                                const int32_t values = n + (span - 1) * comps;
                                std::vector<T> src = Samples<T>(static_cast<size_t>(a + values), kRandom, n * 23 + a);
                                const std::vector<T> fill = Samples<T>(src.size(), f, n + a + span);
                                // Stretches of span values alternate between the fill and random
                                // samples, counted from the start of the buffer. A window
                                // therefore tends to cross from one kind to the other, and its
                                // extreme may come from either side of the border.
                                for (size_t i = 0; i < src.size(); ++i)
                                    if ((i / static_cast<size_t>(span)) % 2 == 0) src[i] = fill[i];
                                std::vector<T> want(static_cast<size_t>(a + values + 8), sentinel), got(want);
                                (Scalar().*kernel)(src.data() + a, n, comps, span, maximum, want.data() + a);
                                ((*simd).*kernel)(src.data() + a, n, comps, span, maximum, got.data() + a);
                                // Just the a leading values and the n results are compared between
                                // the two runs. What follows up to a + values may hold
                                // intermediate values that depend on the vector width and is
                                // deliberately left out.
                                ASSERT_TRUE(std::equal(want.begin(), want.begin() + a + n, got.begin()));
                                /* Nothing outside the scratch room. */
                                for (size_t i = 0; i < static_cast<size_t>(a); ++i) ASSERT_EQ(got[i], sentinel);
                                // The output vectors have eight values more than the scratch room,
                                // all set to the sentinel before the call. They must still hold it
                                // afterwards; a store that runs past a + values changes one of
                                // them.
                                for (size_t i = static_cast<size_t>(a + values); i < got.size(); ++i)
                                    ASSERT_EQ(got[i], sentinel);
                            }
}

TEST(RowKernels, SpanExtremesMatchTheirTwins) {
    SpanExtremesTwins<uint8_t>(&RowKernelTable::spanExtremes8);
    SpanExtremesTwins<uint16_t>(&RowKernelTable::spanExtremes16);
    /* The twin itself: windows of 8 pixels of two components. */
    std::vector<uint16_t> src(2 + 7 * 2);
    // Even positions hold 0, 2 ... 14 and odd ones 99, 97 ... 85, so one component rises while the
    // other falls. The minima are 0 and 85, the maxima 14 and 99. Mixing up the two components
    // would give extremes such as 0 and 0 instead.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint16_t>(i % 2 ? 100 - i : i);
    uint16_t lo[2], hi[2];
    Scalar().spanExtremes16(src.data(), 2, 2, 8, false, lo);
    Scalar().spanExtremes16(src.data(), 2, 2, 8, true, hi);
    EXPECT_EQ(std::vector<uint16_t>(lo, lo + 2), (std::vector<uint16_t>{0, 85}));
    EXPECT_EQ(std::vector<uint16_t>(hi, hi + 2), (std::vector<uint16_t>{14, 99}));
}

TEST(RowKernels, SuffixExtremesMatchTheirTwins) {
    SuffixExtremesTwins<uint8_t>(&RowKernelTable::suffixExtremes8);
    SuffixExtremesTwins<uint16_t>(&RowKernelTable::suffixExtremes16);
    /* The twin itself: three rows of two values, pitch 3 (the third value of
       each row stays). */
    uint16_t rows[9] = {1, 9, 5, 4, 2, 6, 3, 8, 7};
    // The rows are {1, 9}, {4, 2} and {3, 8}. From below, the middle row becomes {min(4, 3),
    // min(2, 8)} = {3, 2} and the first {min(1, 3), min(9, 2)} = {1, 2}. The values 5, 6 and 7 in
    // the third column lie outside n = 2 and stay.
    Scalar().suffixExtremes16(rows, 3, 3, 2, false);
    EXPECT_EQ(std::vector<uint16_t>(rows, rows + 9), (std::vector<uint16_t>{1, 2, 5, 3, 2, 6, 3, 8, 7}));
    // This call continues on the result of the previous one, not on the original rows. The maxima
    // from below turn {3, 2} into {3, 8} and then {1, 2} into {3, 8}. Reordering the two calls
    // would change both expectations.
    Scalar().suffixExtremes16(rows, 3, 3, 2, true);
    EXPECT_EQ(std::vector<uint16_t>(rows, rows + 9), (std::vector<uint16_t>{3, 8, 5, 3, 8, 6, 3, 8, 7}));
}

template <class T>
void SharpenTwins(void (*RowKernelTable::*kernel)(T *, const T *, int32_t, const zzv::SharpenFixed &),
                  const std::vector<zzv::SharpenFixed> &rules) {
    for (const RowKernelTable *simd : Wider())
        for (const zzv::SharpenFixed &rule : rules)
            for (int32_t n = 0; n <= 67; ++n)
                for (int32_t a = 0; a < Alignments<T>(); ++a)
                    for (Fill f : kFills) {
                        SCOPED_TRACE(testing::Message()
                                     << simd->name << " a " << rule.a << " shift " << rule.shift << " t " << rule.t
                                     << " dmin " << rule.dmin << " n " << n << " align " << a << " fill " << f);
                        const std::vector<T> blur = Samples<T>(a + n, kRandom, n * 3 + a);
                        // The kernel reads the original from the row it writes, so both vectors
                        // start as the same original and end as results. The blurred row is random
                        // and separate, which gives differences of either sign, and with the zero
                        // and maximum fills pushes many results against the ends of the range.
                        std::vector<T> want = Samples<T>(a + n, f, n * 17 + a), got(want);
                        (Scalar().*kernel)(want.data() + a, blur.data() + a, n, rule);
                        ((*simd).*kernel)(got.data() + a, blur.data() + a, n, rule);
                        ASSERT_EQ(got, want);
                    }
}

TEST(RowKernels, SharpeningMatchesItsTwins) {
    /* Amounts 1, 1.4, 0 and the largest; thresholds and gates on and off. */
    SharpenTwins<uint8_t>(&RowKernelTable::sharpen8,
                          {{1024, 9, 0, 1}, {1434, 9, 10, 8}, {0, 9, 3, 256}, {32767, 9, 255, 1}, {1024, 8, 0, 1}});
    SharpenTwins<uint16_t>(
        &RowKernelTable::sharpen16,
        {{16384, 13, 0, 1}, {30000, 14, 1000, 500}, {1, 30, 65535, 1}, {32767, 13, 0, 65536}, {32767, 0, 7, 2}});
    /* The twin itself: 200 against 100 at amount 1 and threshold 10. */
    uint8_t o[2] = {200, 100};
    const uint8_t b[2] = {100, 150};
    Scalar().sharpen8(o, b, 2, zzv::SharpenFixed{1024, 9, 10, 11});
    // The original lies 100 above its blur, and adding that difference less the threshold to 200
    // passes 255, so the result is clamped. The second sample lies 50 below its blur: the
    // threshold 10 is taken off the difference and 100 - 40 = 60 remains.
    EXPECT_EQ(o[0], 255);
    EXPECT_EQ(o[1], 60);
}

TEST(RowKernels, SymmetricSumsOfTheTwinAreTheTruncatedWeightedMean) {
    const std::vector<uint16_t> w = {3, 0, 10, 40, 10, 0, 3};
    const zzv::Divider div(SumOf(w));
    // The weights total 66 and nine samples serve three windows of seven taps. The first window
    // gives 46 * 65535 + 10 = 3014620, and 3014620 / 66 truncates to 45676. Neighbouring maxima
    // make the sum of a mirrored pair 131070, which no longer fits 16 bits and must not be cut.
    const std::vector<uint16_t> ext = {65535, 65535, 1, 65535, 0, 65535, 65535, 2, 9};
    std::vector<uint16_t> out(3);
    Scalar().symmetricStrided16(ext.data(), 1, out.data(), 3, w.data(), 3, div);
    for (int32_t i = 0; i < 3; ++i) {
        // The reference adds up in 64 bits and uses the plain division operator, so it shares
        // neither the pairing of mirrored taps nor the Divider with the kernel under test.
        uint64_t s = 0;
        for (int32_t j = 0; j < 7; ++j) s += uint64_t{w[j]} * ext[i + j];
        EXPECT_EQ(out[i], s / SumOf(w)) << i;
    }
}

// The reference scans each window value by value, which is slow but has no structure in common
// with the kernels. The list of sides holds 1, powers of two and their neighbours, and sizes well
// between them, because a window method that doubles or splits its span takes different steps for
// these.
template <class T>
void ExtremesAgainstReference() {
    for (const RowKernelTable *k : Levels())
        for (int32_t comps : {1, 3})
            for (int32_t side : {1, 2, 3, 5, 8, 9, 16, 51, 64, 65, 100})
                for (int32_t count : {0, 1, 7, 16, 67})
                    for (Fill f : {kRandom, kAlternate}) {
                        SCOPED_TRACE(testing::Message() << k->name << " comps " << comps << " side " << side
                                                        << " count " << count << " fill " << f);
                        // count windows of side pixels need count + side - 1 pixels. With count 0
                        // the rows still hold side - 1 pixels and no result is checked; with count
                        // 0 and side 1 they are empty, and the functions must cope with a length
                        // of zero.
                        const size_t total = static_cast<size_t>(count + side - 1) * comps;
                        const std::vector<T> ext = Samples<T>(total, f, static_cast<uint32_t>(side * 13 + count));
                        /* The maximum of a second row (two rows of extremes). */
                        const std::vector<T> ext2 = Samples<T>(total, f, static_cast<uint32_t>(side * 17 + count + 5));
                        // lo and hi get room for total values although the reference checks count
                        // * comps of them, since the steps in between use the outputs as working
                        // rows. The scratch row has twice that size and is handed to both calls
                        // without being cleared, so neither may rely on what it contains.
                        std::vector<T> lo(total), hi(total), lo2(total), hi2(total), scratch(2 * total);
                        zzv::WindowExtremes(ext.data(), count, side, comps, lo.data(), hi.data(), scratch.data(), *k);
                        // This form takes the minimum from the first row and the maximum from the
                        // second one. The checks below accordingly expect lo2 to equal the minima
                        // of ext and hi2 the maxima of ext2.
                        zzv::WindowExtremes(ext.data(), ext2.data(), count, side, comps, lo2.data(), hi2.data(),
                                            scratch.data(), *k);
                        for (int32_t i = 0; i < count * comps; ++i) {
                            T mn = ext[i], mx = ext[i], mx2 = ext2[i];
                            for (int32_t j = 1; j < side; ++j) {
                                const T v = ext[i + j * comps], v2 = ext2[i + j * comps];
                                mn = v < mn ? v : mn;
                                mx = v > mx ? v : mx;
                                mx2 = v2 > mx2 ? v2 : mx2;
                            }
                            ASSERT_EQ(lo[i], mn) << i;
                            ASSERT_EQ(hi[i], mx) << i;
                            ASSERT_EQ(lo2[i], mn) << i;
                            ASSERT_EQ(hi2[i], mx2) << i;
                        }
                    }
}

TEST(RowKernels, WindowExtremesGiveBothExtremesOfEveryWindow) {
    ExtremesAgainstReference<uint8_t>();
    ExtremesAgainstReference<uint16_t>();
}

// T is the sample type and S the type of the sums. Sums that exceed S wrap in the kernel and in
// the reference alike: S is unsigned, and a window sum formed as a difference of wrapped prefix
// sums is still right modulo the size of S.
template <class T, class S>
void SumsAgainstReference() {
    zt::Rng rng(99);
    for (const RowKernelTable *k : Levels())
        for (int32_t comps : {1, 3})
            for (int32_t width : {1, 2, 9, 40})
                for (uint32_t before : {0u, 1u, 4u, 50u})
                    for (uint32_t after : {0u, 2u, 50u}) {
                        SCOPED_TRACE(testing::Message() << k->name << " comps " << comps << " width " << width
                                                        << " window " << before << "+" << after);
                        std::vector<T> row = Samples<T>(static_cast<size_t>(width) * comps, kRandom, rng.next());
                        // Wide rows start their output at pixel 1 and narrow ones at pixel 0, so a
                        // nonzero left is covered too. Windows of up to 50 pixels on a side reach
                        // far past both ends of the rows, the longest of which has 40 pixels.
                        const int32_t left = width > 2 ? 1 : 0, count = width - left;
                        std::vector<S> prefix((width + 1) * comps), out(count * comps);
                        zzv::WindowSums<T, S>(row.data(), comps, width, left, count, before, after, prefix.data(),
                                              out.data(), *k);
                        for (int32_t x = 0; x < count; ++x)
                            for (int32_t c = 0; c < comps; ++c) {
                                S s = 0;
                                // The positions are 64-bit because before is unsigned: in 32 bits
                                // left + x - before would wrap instead of becoming negative. For
                                // width 9, left 1, x 0 and a window of 4 + 2 the positions run
                                // from -3 to 3, and pixel 0 is counted four times, followed by
                                // pixels 1, 2 and 3.
                                for (int64_t p = int64_t{left} + x - before; p <= int64_t{left} + x + after; ++p) {
                                    const int64_t q = p < 0 ? 0 : (p >= width ? width - 1 : p);
                                    s += row[q * comps + c];
                                }
                                ASSERT_EQ(out[x * comps + c], s) << x << "," << c;
                            }
                    }
}

TEST(RowKernels, WindowSumsRepeatTheEdges) {
    SumsAgainstReference<uint8_t, uint16_t>();
    SumsAgainstReference<uint8_t, uint32_t>();
    SumsAgainstReference<uint16_t, uint32_t>();
    SumsAgainstReference<uint16_t, uint64_t>();
    SumsAgainstReference<uint32_t, uint32_t>(); /* a row of column sums */
}

TEST(RowKernels, GatherRepeatsTheEdgePixels) {
    /* Four pixels of three components; signed samples extend. */
    const int16_t row[12] = {-1, 2, 3, 10, 20, 30, 100, 200, 300, -7, 8, 9};
    struct Case {
        int32_t stride, first, lanes;
        int64_t start;
        int32_t count;
        std::vector<uint32_t> want;
    } cases[] = {
        {3, 0, 3, -2, 4, {0xFFFFFFFFu, 2, 3, 0xFFFFFFFFu, 2, 3, 0xFFFFFFFFu, 2, 3, 10, 20, 30}},
        {3, 0, 3, 2, 4, {100, 200, 300, 0xFFFFFFF9u, 8, 9, 0xFFFFFFF9u, 8, 9, 0xFFFFFFF9u, 8, 9}},
        {3,
         0,
         3,
         -1,
         6,
         {0xFFFFFFFFu, 2, 3, 0xFFFFFFFFu, 2, 3, 10, 20, 30, 100, 200, 300, 0xFFFFFFF9u, 8, 9, 0xFFFFFFF9u, 8, 9}},
        {3, 2, 1, 2, 5, {300, 9, 9, 9, 9}},
        {3, 1, 1, -70000, 2, {2, 2}},
        {3, 1, 1, 70000, 2, {8, 8}},
        {3, 0, 1, -1, 6, {0xFFFFFFFFu, 0xFFFFFFFFu, 10, 100, 0xFFFFFFF9u, 0xFFFFFFF9u}},
        {3, 0, 3, 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " first " << c.first);
        // The output is sized from the expected list, which must therefore hold count * lanes
        // values. In the last case both are zero, and the call gets an empty vector's data pointer
        // that it must not write through.
        std::vector<uint32_t> out(c.want.size());
        zzv::GatherClamped(row, 4, c.stride, c.first, c.lanes, c.start, c.count, out.data());
        EXPECT_EQ(out, c.want);
    }
}

TEST(RowKernels, DividerIsExactForEveryDividend) {
    // The divisors include 1, powers of two and the values just beside them, and numbers around
    // 2^31 and at the top of the range. These are the places where a reciprocal with a fixed shift
    // runs out of bits or needs a different form. Zero is not among them.
    const uint32_t divisors[] = {1,       2,           3,           7,           10,          22,
                                 255,     256,         641,         65535,       65536,       65537,
                                 6700417, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    zt::Rng rng(5);
    for (uint32_t d : divisors) {
        const zzv::Divider div(d);
        // A truncated quotient changes at multiples of d, so the dividends on both sides of d and
        // just below 2 * d are the ones that a slightly wrong reciprocal gets wrong first. For
        // large divisors 2 * d - 1 and, at the top, d + 1 wrap around; the results are still
        // ordinary dividends and are checked as such.
        std::vector<uint32_t> xs = {0, 1, d - 1, d, d + 1, 2 * d - 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
        for (int32_t i = 0; i < 2000; ++i) xs.push_back(rng.next());
        for (uint32_t x : xs) {
            ASSERT_EQ(div(x), x / d) << x << " / " << d;
            // below31 is held to its result for dividends under 2^31 and is not called with larger
            // ones. Callers must keep that limit themselves.
            if (x < 0x80000000u) ASSERT_EQ(div.below31(x), x / d) << x << " / " << d;
        }
    }
}

TEST(RowKernels, EnvironmentForcesALevel) {
    const char *best = Levels().back()->name;
    /* Every level the processor has can be forced; an unknown or absent
       one, or one the processor lacks, gives the best one. */
    for (const RowKernelTable *t : Levels()) EXPECT_STREQ(zzv::ChooseRowKernels(t->name).name, t->name);
    for (int32_t i = 0; i < zzv::kSimdLevels; ++i) {
        const zzv::SimdLevel level = static_cast<zzv::SimdLevel>(i);
        // A level that exists by name but has no table here must fall back to the best one. The
        // name is obtained from SimdLevelName, as there is no table to take it from.
        if (!zzv::RowKernelsAt(level)) EXPECT_STREQ(zzv::ChooseRowKernels(zzv::SimdLevelName(level)).name, best);
    }
    EXPECT_STREQ(zzv::ChooseRowKernels(nullptr).name, best);
    EXPECT_STREQ(zzv::ChooseRowKernels("avx512").name, best);
    // Here the second argument caps the choice: a request for AVX2 must not be honoured when the
    // level passed in is SSE2. This can be checked without regard to the processor the test runs
    // on.
    EXPECT_EQ(zzv::ChooseSimdLevel("avx2", zzv::SimdLevel::Sse2) == zzv::SimdLevel::Avx2, false);
    const char *forced = getenv("ZZV_SIMD");
    // The addresses are compared, so RowKernels() must hand out the very table that
    // ChooseRowKernels picks for the current environment. If the variable is unset, getenv returns
    // null and the best level is expected. The test reads the variable and does not set it, so it
    // holds for a forced run as well.
    EXPECT_EQ(&zzv::RowKernels(), &zzv::ChooseRowKernels(forced));
}

}  // namespace

/* ---- Point kernels ---- */

/* Runs `kernel` of the scalar twin and of every level on the same samples
   (lengths 0 ... 67, every alignment, every fill) in place and checks both
   against `reference` applied to each sample. */
template <class T, class Run, class Reference>
void InPlaceTwins(Run run, Reference reference) {
    for (const RowKernelTable *level : Levels())
        for (int32_t n = 0; n <= 67; ++n)
            for (int32_t a = 0; a < Alignments<T>(); ++a)
                for (Fill f : kFills) {
                    SCOPED_TRACE(testing::Message() << level->name << " n " << n << " align " << a << " fill " << f);
                    const std::vector<T> src = Samples<T>(a + n, f, n * 13 + a);
                    std::vector<T> got(src), want(src);
                    run(*level, got.data() + a, n);
                    // The reference is applied to the untouched source, because got has been
                    // overwritten by then. Since want starts as a copy of the source, the a values
                    // ahead of the row must come through the kernel unchanged.
                    for (int32_t i = 0; i < n; ++i) want[a + i] = reference(src[a + i]);
                    ASSERT_EQ(got, want);
                }
}

TEST(RowKernels, LookupsMatchTheirTables) {
    zt::Rng rng(5);
    std::vector<uint8_t> t8(256);
    for (uint8_t &v : t8) v = static_cast<uint8_t>(rng.next());
    // The two ends of the table are fixed so that the zero fill must turn into 255 and the maximum
    // fill into 0. A kernel that left its row alone would fail on both, which a random entry could
    // not guarantee.
    t8[0] = 255;
    t8[255] = 0;
    InPlaceTwins<uint8_t>([&](const RowKernelTable &k, uint8_t *p, int32_t n) { k.lookup8(p, n, t8.data()); },
                          [&](uint8_t v) { return t8[v]; });
    std::vector<uint16_t> pairs(65536);
    // Each entry holds the results for two neighbouring bytes: with t8[0] = 255 and t8[255] = 0,
    // the pair 0xFF00 maps to 0x00FF. The counter is 32-bit because a uint16_t would never reach
    // 65536. An odd length leaves one byte that has to be looked up without a partner.
    for (uint32_t v = 0; v < 65536; ++v) pairs[v] = static_cast<uint16_t>(t8[v & 255] | (t8[v >> 8] << 8));
    InPlaceTwins<uint8_t>([&](const RowKernelTable &k, uint8_t *p, int32_t n) { k.lookup8Pairs(p, n, pairs.data()); },
                          [&](uint8_t v) { return t8[v]; });
    std::vector<uint16_t> t16(65536);
    for (uint16_t &v : t16) v = static_cast<uint16_t>(rng.next());
    t16[0] = 0xFFFFu;
    t16[65535] = 0;
    InPlaceTwins<uint16_t>([&](const RowKernelTable &k, uint16_t *p, int32_t n) { k.lookup16(p, n, t16.data()); },
                           [&](uint16_t v) { return t16[v]; });
}

TEST(RowKernels, XorsFlipTheMaskBits) {
    for (uint32_t mask : {0x0000u, 0xFFFFu, 0x0FF0u, 0x8001u}) {
        SCOPED_TRACE(mask);
        // The 8-bit kernel gets the two halves of the mask combined by xor: 0x0FF0 gives 0xFF,
        // 0x8001 gives 0x81, and both 0x0000 and 0xFFFF give 0. Byte masks that flip everything,
        // nothing and just the outer bits are thus covered.
        const uint8_t m8 = static_cast<uint8_t>(mask), m16h = static_cast<uint8_t>(mask >> 8);
        InPlaceTwins<uint8_t>([&](const RowKernelTable &k, uint8_t *p, int32_t n) { k.xor8(p, n, m8 ^ m16h); },
                              [&](uint8_t v) { return static_cast<uint8_t>(v ^ m8 ^ m16h); });
        InPlaceTwins<uint16_t>(
            [&](const RowKernelTable &k, uint16_t *p, int32_t n) { k.xor16(p, n, static_cast<uint16_t>(mask)); },
            [&](uint16_t v) { return static_cast<uint16_t>(v ^ mask); });
    }
}

TEST(RowKernels, RangeMarksTheSamplesInside) {
    struct Case {
        uint16_t low, high, in, out;
    };
    /* Bounds at both ends of the unsigned range, across the sign bit, one
       value wide and empty. */
    for (const Case &c : {Case{15000, 46000, 0xFFFF, 0}, Case{0, 0x7FFF, 7, 0x8000}, Case{0x8000, 0xFFFF, 0, 1},
                          Case{0, 0xFFFF, 0x1234, 0}, Case{0x7FFF, 0x8000, 1, 2}, Case{500, 500, 9, 3},
                          Case{46000, 15000, 0xFFFF, 0}}) {
        SCOPED_TRACE(testing::Message() << c.low << " ... " << c.high);
        InPlaceTwins<uint16_t>(
            [&](const RowKernelTable &k, uint16_t *p, int32_t n) { k.range16(p, n, c.low, c.high, c.in, c.out); },
            [&](uint16_t v) { return v >= c.low && v <= c.high ? c.in : c.out; });
    }
}

TEST(RowKernels, PowerCurveIsTheExpressionWithPow) {
    /* Every value of the widest field and of small ones, gammas from 1 to
       beyond the series' reach, odd lengths (the last value alone), the
       kernel writing over its input. */
    for (double top : {65535.0, 4095.0, 255.0, 1.0, 1000.0})
        for (uint32_t gamma : {1u, 7u, 50u, 99u, 130u, 150u, 200u, 1000u, 4000000000u}) {
            const double k = 100.0 / gamma;
            // The row has one entry for each value from 0 to top, so a result can be looked up
            // under its own value. For the tops other than 1000 this length is even.
            const int32_t n = static_cast<int32_t>(top) + 1;
            std::vector<int32_t> values(static_cast<size_t>(n)), want(values.size());
            for (int32_t i = 0; i < n; ++i) {
                values[i] = i;
                // The result is rounded by adding 0.5 and cutting off the fraction. For top 255
                // and gamma 200 the exponent is 0.5, and the value 64 gives 127.75 + 0.5, hence
                // 128. A kernel must reach the same integer for each value, including those whose
                // exact result lies close to a rounding border.
                want[i] = static_cast<int32_t>(pow(i / top, k) * top + 0.5);
            }
            for (const RowKernelTable *level : Levels()) {
                SCOPED_TRACE(testing::Message() << level->name << " top " << top << " gamma " << gamma);
                std::vector<int32_t> v(values), got(values.size());
                level->powScaled(v.data(), n, k, top, got.data());
                ASSERT_EQ(got, want);
                // The second run starts at entry 1 and writes over its input. It shifts the values
                // against the vector lanes and changes the length between even and odd, so values
                // that were handled in pairs before now meet other partners, and a different one
                // may be left at the end.
                level->powScaled(v.data() + 1, n - 1, k, top, v.data() + 1);
                ASSERT_TRUE(std::equal(v.begin() + 1, v.end(), want.begin() + 1));
            }
        }
}

TEST(RowKernels, CountsAddUpToTheHistogram) {
    for (const RowKernelTable *level : Levels())
        for (int32_t stride : {1, 3, 4, 6})
            for (int32_t n = 0; n <= 67; ++n)
                for (int32_t a = 0; a < 16; ++a)
                    for (Fill f : kFills) {
                        SCOPED_TRACE(testing::Message() << level->name << " stride " << stride << " n " << n
                                                        << " align " << a << " fill " << f);
                        /* The buffer ends with the last sample counted. */
                        const size_t size = static_cast<size_t>(a + (n > 0 ? (n - 1) * stride + 1 : 0));
                        const std::vector<uint8_t> src = Samples<uint8_t>(size, f, n * 3 + a);
                        // The kernel may spread its counts over four tables of 256 entries, which
                        // are added up afterwards. Starting them at 1 checks that it adds to what
                        // is there: after folding, each of the 256 bins carries 4 from the start,
                        // which is why want begins at 4.
                        std::vector<uint32_t> counts(1024, 1);
                        level->count8(src.data() + a, n, stride, counts.data());
                        std::vector<uint32_t> got(256, 0), want(256, 4);
                        for (int32_t k = 0; k < 1024; ++k) got[k & 255] += counts[k];
                        for (int32_t i = 0; i < n; ++i) want[src[a + i * stride]] += 1;
                        ASSERT_EQ(got, want);
                    }
}
/* ---- end of point kernels ---- */

/* ---- Colour kernels ---- */

const int32_t kGrayWeights[][3] = {{114, 587, 299}, {0, 0, 1000}, {1000, 0, 0}, {333, 333, 334}, {1, 0, 0}, {0, 0, 0}};
const int32_t kSeparateSpaces[] = {zzv::kSeparateYuv, zzv::kSeparateXyz, zzv::kSeparateYcbcr};

/* Every level against the scalar twin on 0 ... 67 pixels at every
   alignment; the twin itself is checked against the worker's known values
   in the effect tests. */
TEST(RowKernels, ColourKernelsMatchTheirTwins) {
    for (const RowKernelTable *level : Levels())
        for (int32_t n = 0; n <= 67; ++n)
            for (int32_t a = 0; a < 16; ++a)
                for (Fill f : kFills) {
                    SCOPED_TRACE(testing::Message() << level->name << " n " << n << " align " << a << " fill " << f);
                    const std::vector<uint8_t> src = Samples<uint8_t>(a + 3 * n, f, n * 7 + a);
                    for (const int32_t *w : kGrayWeights) {
                        std::vector<uint8_t> got(src), want(src);
                        level->gray24(got.data() + a, n, w);
                        Scalar().gray24(want.data() + a, n, w);
                        ASSERT_EQ(got, want) << w[0] << " " << w[1] << " " << w[2];
                    }
                    for (int32_t space : kSeparateSpaces) {
                        // The three planes share one vector with a untouched values ahead of each
                        // and one more at the end. Plane 0 starts at a, plane 1 at 2a + n and
                        // plane 2 at 3a + 2n. The extra value also keeps &got[3 * a + 2 * n] a
                        // valid element when n is 0.
                        std::vector<uint8_t> got(3 * (a + n) + 1, 7), want(got);
                        uint8_t *g[3] = {&got[a], &got[2 * a + n], &got[3 * a + 2 * n]};
                        uint8_t *w[3] = {&want[a], &want[2 * a + n], &want[3 * a + 2 * n]};
                        level->separate24(src.data() + a, n, space, g);
                        Scalar().separate24(src.data() + a, n, space, w);
                        ASSERT_EQ(got, want) << space;
                    }
                }
}

/* Every 8-bit colour, 65536 at a time (red fixed, green and blue running),
   at every level. */
TEST(RowKernels, ColourKernelsMatchTheirTwinsOnEveryColour) {
    if (Wider().empty()) GTEST_SKIP() << "no SIMD level in this build";
    std::vector<uint8_t> src(3 * 65536), got(src.size()), want(src.size());
    std::vector<uint8_t> planes(6 * 65536);
    uint8_t *g[3] = {&planes[0], &planes[65536], &planes[2 * 65536]};
    uint8_t *w[3] = {&planes[3 * 65536], &planes[4 * 65536], &planes[5 * 65536]};
    for (int32_t r = 0; r < 256; ++r) {
        for (int32_t i = 0; i < 65536; ++i) {
            // Blue takes the low byte of i and green the high byte, so one pass over i covers each
            // pair once for the fixed red. Blue comes first in the pixel and red last.
            src[3 * i] = static_cast<uint8_t>(i), src[3 * i + 1] = static_cast<uint8_t>(i >> 8);
            src[3 * i + 2] = static_cast<uint8_t>(r);
        }
        for (const RowKernelTable *level : Wider()) {
            for (const int32_t *weights : kGrayWeights) {
                // gray24 writes over its input, so both rows are restored from src before each set
                // of weights. separate24 leaves its source alone and reads src directly.
                got = src, want = src;
                level->gray24(got.data(), 65536, weights);
                Scalar().gray24(want.data(), 65536, weights);
                ASSERT_EQ(got, want) << level->name << " red " << r << " weights " << weights[0] << " " << weights[1]
                                     << " " << weights[2];
            }
            for (int32_t space : kSeparateSpaces) {
                level->separate24(src.data(), 65536, space, g);
                Scalar().separate24(src.data(), 65536, space, w);
                // The first half of planes belongs to the vector level and the second half to the
                // twin, each with its three planes back to back. One comparison of the halves
                // therefore checks three planes of 65536 values.
                ASSERT_TRUE(std::equal(planes.begin(), planes.begin() + 3 * 65536, planes.begin() + 3 * 65536))
                    << level->name << " red " << r << " space " << space;
            }
        }
    }
}

/* Sines bit for bit: phases of the light effects' sizes, quadrant edges,
   the vector range's limit (2^30) on both sides, and values the vectors
   leave to the twin (infinities, NaN, huge). */
TEST(RowKernels, SinesMatchTheirTwinBitForBit) {
    zt::Rng rng(20);
    std::vector<double> x;
    for (int32_t i = 0; i < 400; ++i) {
        const double u = static_cast<double>(rng.next()) / 4294967296.0 - 0.5;
        const double scales[] = {1e-9, 3.2, 1e3, 1e5, 1e8, 1073741823.0};
        // u lies in -0.5 ... 0.5, so u * 2 * scale spreads the phases over plus and minus the
        // scale. The scales rotate with i and go from tiny angles, where the sine is almost the
        // angle, up to just below 2^30.
        x.push_back(u * 2 * scales[i % 6]);
    }
    // The constant is a quarter of pi, so these are the multiples at which the reduction switches
    // between quadrants or between sine and cosine, each met exactly and from just beside it. A
    // vector level must switch at the same inputs as the twin to agree in the last bit.
    for (int32_t k = -8; k <= 8; ++k)
        for (double e : {-1e-15, 0.0, 1e-15}) x.push_back(k * 0.78539816339744830962 + e);
    for (double v :
         {0.0, -0.0, 1073741823.5, 1073741824.0, -1073741824.0, 1e300, -1e300, HUGE_VAL, -HUGE_VAL, double(NAN)})
        x.push_back(v);
    // Shuffling with a fixed seed scatters the special values among ordinary ones. A vector then
    // tends to hold lanes it can compute next to one that it has to leave to the twin, and the
    // ordinary lanes must not suffer from it.
    std::shuffle(x.begin(), x.end(), std::mt19937(5));
    for (const RowKernelTable *level : Wider())
        for (int32_t n : {0, 1, 2, 3, 5, 8, 67, static_cast<int32_t>(x.size())})
            for (int32_t a = 0; a < 4 && a + n <= static_cast<int32_t>(x.size()); ++a) {
                SCOPED_TRACE(testing::Message() << level->name << " n " << n << " from " << a);
                std::vector<double> got(x.size() + 1, 7.0), want(got);
                level->sines(x.data() + a, n, got.data() + a);
                Scalar().sines(x.data() + a, n, want.data() + a);
                // The comparison is made on bytes because == would not do: NaN is unequal to
                // itself, and 0.0 equals -0.0 although their bits differ. The 7.0 before and after
                // the range is compared along with the results.
                ASSERT_EQ(0, memcmp(got.data(), want.data(), got.size() * sizeof(double)));
                /* In place too. */
                std::vector<double> in(x);
                level->sines(in.data() + a, n, in.data() + a);
                ASSERT_EQ(0, memcmp(in.data() + a, want.data() + a, static_cast<size_t>(n) * sizeof(double)));
            }
}

/* The light wave on one and three samples a pixel (two: the twin's way),
   adding and multiplying, strengths that clamp at both ends, waves at -1,
   0, 1 and NaN among random ones. */
template <class T>
void LightWaveTwins(void (*RowKernelTable::*kernel)(T *, int32_t, int32_t, const double *, const double *, bool)) {
    const double strengths[][3] = {
        {0, 0, 0}, {10000, 6000, 2000}, {833, 500, 8}, {2500000, 1000000, 250000}, {-3000, 7, 100000}};
    for (const RowKernelTable *level : Wider())
        for (int32_t comps : {1, 2, 3})
            for (bool add : {false, true})
                for (int32_t n = 0; n <= 67; ++n)
                    for (Fill f : kFills) {
                        SCOPED_TRACE(testing::Message() << level->name << " comps " << comps << " add " << add << " n "
                                                        << n << " fill " << f);
                        const std::vector<T> src = Samples<T>(static_cast<size_t>(n * comps), f, n * 5 + comps);
                        zt::Rng rng(n * 3 + comps);
                        std::vector<double> wave(static_cast<size_t>(n));
                        // wave holds one value per pixel, shared by the pixel's components, while
                        // the strengths differ per component. The choice depends on a single draw:
                        // remainders of 13 give the exact values -1, 1 and 0, some further draws
                        // give NaN, and the rest lie in -1 ... 1 as r / 2^31 - 1.
                        for (int32_t i = 0; i < n; ++i) {
                            const uint32_t r = rng.next();
                            wave[i] = r % 13 == 0   ? -1.0
                                      : r % 13 == 1 ? 1.0
                                      : r % 13 == 2 ? 0.0
                                      : r % 29 == 3 ? NAN
                                                    : r / 2147483648.0 - 1;
                        }
                        for (const double *s : strengths) {
                            // The kernel works in place, so each set of strengths starts again
                            // from the source row. The NaN waves matter here: converting NaN to an
                            // integer has no defined result in C++, so agreement depends on both
                            // ways handling it explicitly or by the same instruction.
                            std::vector<T> got(src), want(src);
                            (level->*kernel)(got.data(), n, comps, wave.data(), s, add);
                            (Scalar().*kernel)(want.data(), n, comps, wave.data(), s, add);
                            ASSERT_EQ(got, want) << s[0];
                        }
                    }
}

TEST(RowKernels, LightWavesMatchTheirTwins) {
    LightWaveTwins<uint8_t>(&RowKernelTable::lightWave8);
    LightWaveTwins<uint16_t>(&RowKernelTable::lightWave16);
}

/* Draws in pieces of every length up to 67 and a long one, against the
   generator drawn one at a time: the same values and the same state after
   them, for spans 1, 2, a middle one and the largest. */
TEST(RowKernels, RandomDrawsFollowTheGenerator) {
    for (const RowKernelTable *level : Levels())
        for (uint32_t span : {1u, 2u, 511u, 131071u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(testing::Message() << level->name << " span " << span);
            // Two generators with equal seeds run side by side: one is drawn value by value, the
            // other hands its state to the kernel. The kernel receives a pointer to the state,
            // which it must advance, and the increment by value.
            zzv::Random one(span * 7u + 3u), many(span * 7u + 3u);
            std::vector<uint32_t> got(1001);
            // The state is carried on from one length to the next, so a later batch begins where
            // the earlier one ended. Lengths just below, at and above 8 and 16 leave different
            // remainders, and a kernel that draws ahead in blocks must still leave the state after
            // exactly n draws.
            for (int32_t n : {0, 1, 2, 7, 8, 15, 16, 17, 31, 33, 67, 1000}) {
                level->randomBelow(many.state(), many.increment(), span, n, got.data());
                for (int32_t i = 0; i < n; ++i) ASSERT_EQ(got[i], one.below(span)) << n << " " << i;
                // Equal values alone would not be enough: a state that is one step off would show
                // up not before the next batch, or not at all with a span of 1. Comparing the
                // states after each batch catches it at once, also for n = 0, where the state must
                // not move.
                ASSERT_EQ(*many.state(), *one.state()) << n;
            }
        }
}

/* ---- Thinning kernels ---- */
/* Random bit rows with guard words around them; dense, sparse, all-set and
   all-clear words mixed so that every branch of the rule is reached. */
std::vector<uint32_t> BitRow(int32_t words, uint32_t seed, Fill fill) {
    zt::Rng rng(seed);
    // Eight words are added to the row: callers use the pointer four words in, which leaves four
    // readable words on either side. The kernels look at neighbouring bits and so may need the
    // word before the first and the one after the last.
    std::vector<uint32_t> v(static_cast<size_t>(words) + 8);
    for (uint32_t &x : v) {
        switch (fill) {
        case kZero: x = 0; break;
        case kMax: x = ~0u; break;
        // The or of two draws sets about three bits in four, the and of two draws about one in
        // four. Plain random bits would set half and reach the cases with many or few set
        // neighbours less often.
        case kRandom: x = rng.next() | rng.next(); break; /* dense: shapes to thin */
        case kAlternate: x = rng.next() & rng.next(); break;
        }
    }
    return v;
}

TEST(RowKernels, ThinningKernelsMatchTheirTwins) {
    const RowKernelTable *sse2 = zzv::RowKernelsAt(zzv::SimdLevel::Sse2);
    if (!sse2) GTEST_SKIP() << "no SSE2 level in this build";
    /* One sub-iteration over bit rows of 0 ... 68 words. */
    for (int32_t words = 0; words <= 68; words += 4)
        for (int32_t step : {1, 3})
            for (int32_t sub : {1, 2})
                for (bool wide : {false, true})
                    for (Fill f : kFills) {
                        SCOPED_TRACE(testing::Message() << "words " << words << " step " << step << " sub " << sub
                                                        << (wide ? " wide" : "") << " fill " << f);
                        const uint32_t seed = static_cast<uint32_t>(words * 16 + step * 4 + sub * 2 + wide);
                        std::vector<std::vector<uint32_t>> in;
                        for (int32_t k = 0; k < 9; ++k)
                            in.push_back(BitRow(words, seed * 9 + k, k < 3 ? f : (k < 6 ? kAlternate : kRandom)));
                        zzv::ThinRows rows;
                        // rows holds pointers into the nine vectors, so they are taken after the
                        // last push_back and in must outlive the calls. Rows 0 to 2 follow the
                        // fill, 3 to 5 are sparse, and ma, mb and valid are dense.
                        for (int32_t k = 0; k < 3; ++k) {
                            rows.f[k] = in[k].data() + 4;
                            rows.z[k] = in[3 + k].data() + 4;
                        }
                        rows.ma = in[6].data() + 4;
                        rows.mb = in[7].data() + 4;
                        rows.valid = in[8].data() + 4;
                        rows.step = step;
                        rows.sub = sub;
                        rows.wide = wide;
                        std::vector<uint32_t> wf(words + 1, 7), wz(words + 1, 7), gf(wf), gz(wz);
                        // The three values passed last start from different numbers in both runs.
                        // If one way replaced them and the other added to them, or if two of them
                        // were swapped, the results would differ.
                        uint32_t want[3] = {1, 2, 4}, got[3] = {1, 2, 4};
                        Scalar().thinBits(rows, words, wf.data(), wz.data(), want);
                        sse2->thinBits(rows, words, gf.data(), gz.data(), got);
                        ASSERT_EQ(gf, wf);
                        ASSERT_EQ(gz, wz);
                        for (int32_t k = 0; k < 3; ++k) ASSERT_EQ(got[k], want[k]) << k;
                    }
    /* Setup and write-back over 0 ... 67 samples at every alignment. */
    for (int32_t step : {1, 3})
        for (uint32_t threshold : {1u, 128u, 255u})
            for (int32_t n = 0; n <= 67; ++n)
                for (int32_t a = 0; a < 16; ++a)
                    for (Fill f : kFills) {
                        SCOPED_TRACE(testing::Message() << "step " << step << " threshold " << threshold << " n " << n
                                                        << " align " << a << " fill " << f);
                        // The setup reads neighbours step values to the left and to the right of a
                        // sample, so step values are needed at both ends. The middle row rh is
                        // random whatever the fill is, and for the zero fill the row below is set
                        // to the maximum so that the rows above and below differ.
                        const size_t size = static_cast<size_t>(a + n + 2 * step);
                        const std::vector<uint8_t> ra = Samples<uint8_t>(size, f, n * 3 + a),
                                                   rh = Samples<uint8_t>(size, kRandom, n * 5 + a),
                                                   rb = Samples<uint8_t>(size, f == kZero ? kMax : f, n + a);
                        // n bits take (n + 31) / 32 words, and one more is added as a guard: 33
                        // samples need 2 words and get 3. The guard holds the 0x5A pattern in both
                        // runs and has to keep it in both or change alike.
                        const int32_t words = (n + 31) / 32 + 1;
                        std::vector<std::vector<uint32_t>> want(6, std::vector<uint32_t>(words, 0x5A5A5A5Au)),
                            got(want);
                        uint32_t *wantOut[6], *gotOut[6];
                        for (int32_t k = 0; k < 6; ++k) {
                            wantOut[k] = want[k].data();
                            gotOut[k] = got[k].data();
                        }
                        const size_t at = static_cast<size_t>(a + step);
                        Scalar().thinSetup8(ra.data() + at, rh.data() + at, rb.data() + at, n, step, threshold,
                                            wantOut);
                        sse2->thinSetup8(ra.data() + at, rh.data() + at, rb.data() + at, n, step, threshold, gotOut);
                        ASSERT_EQ(got, want);
                        /* The twin itself at one sample: the products of the
                           neighbours and the two flags. */
                        if (n > 0) {
                            // The product of three neighbours is compared with the cube of the
                            // threshold. With threshold 128 the cube is 2097152: neighbours 255,
                            // 255 and 10 give 650250 and set the bit, three neighbours of 128 give
                            // exactly the cube and do not. The largest product, 255 cubed, is
                            // 16581375 and fits 32 bits.
                            const uint32_t N = ra[at], S = rb[at], E = rh[at + step], W = rh[at - step],
                                           c = threshold * threshold * threshold;
                            const uint32_t bits[6] = {N * E * W < c, N * S * W < c,       N * E * S < c,
                                                      E * S * W < c, rh[at] >= threshold, rh[at] == 0};
                            // Just bit 0 of the first word is compared, which stands for the first
                            // sample of the row. The rest of the words is covered by the
                            // comparison of the vector level with the twin above.
                            for (int32_t k = 0; k < 6; ++k) ASSERT_EQ(want[k][0] & 1, bits[k]) << k;
                        }
                        std::vector<uint8_t> wp(rh), gp(rh);
                        // The write-back changes its row in place, so each side gets a copy of the
                        // middle row. It is driven by the bits of the twin's first output, the
                        // same for both, which keeps this check independent of what the vector
                        // setup produced.
                        Scalar().thinApply8(wp.data() + a, n, threshold, want[0].data());
                        sse2->thinApply8(gp.data() + a, n, threshold, want[0].data());
                        ASSERT_EQ(gp, wp);
                    }
}
/* ---- Quotient kernels ---- */
template <class T>
void QuotientTwins(void (*RowKernelTable::*kernel)(const uint32_t *, const uint32_t *, int32_t, const zzv::Divider &,
                                                   T *)) {
    // The top value is held in 64 bits because (top + 1) * d would overflow 32 bits for 16-bit
    // results: 65536 * 32769 is 2147549184, and larger factors would go further. In that case the
    // limit becomes 2^31 instead.
    const uint64_t top = static_cast<T>(~T{0});
    for (const RowKernelTable *level : Levels())
        for (uint32_t d : {1u, 2u, 3u, 7u, 51u, 255u, 256u, 4097u, 32769u})
            for (int32_t n = 0; n <= 67; ++n)
                for (int32_t a = 0; a < 4; ++a)
                    for (Fill f : kFills)
                        for (bool difference : {false, true}) {
                            SCOPED_TRACE(testing::Message() << level->name << " d " << d << " n " << n << " align " << a
                                                            << " fill " << f << " difference " << difference);
                            /* Sums below 2^31 whose quotients fit T (kMax: the largest), as
                               differences of wrapping running sums. */
                            const uint64_t limit = std::min<uint64_t>((top + 1) * d, uint64_t{1} << 31);
                            std::vector<uint32_t> sums = Samples<uint32_t>(a + n, f, n * 7 + a + d);
                            // Sums are brought below the limit, so quotients fit T without
                            // clamping. The maximum fill becomes limit - 1, the largest allowed
                            // sum: for bytes and d = 51 that is 13055, whose quotient is 255 with
                            // the largest possible remainder of 50.
                            for (uint32_t &v : sums)
                                v = static_cast<uint32_t>(v == 0xFFFFFFFFu ? limit - 1 : v % limit);
                            std::vector<uint32_t> lo = Samples<uint32_t>(a + n, kRandom, n + d), hi(a + n);
                            // hi may wrap past 2^32 when lo is added, and the unsigned subtraction
                            // in the kernel takes this back: a sum of 32 over lo = 0xFFFFFFF0
                            // gives hi = 0x10, and 0x10 - 0xFFFFFFF0 is 32 again. Without
                            // differences the kernel gets a null pointer for lo and must divide hi
                            // itself.
                            for (int32_t i = 0; i < a + n; ++i) hi[i] = difference ? sums[i] + lo[i] : sums[i];
                            const zzv::Divider div(d);
                            std::vector<T> got(a + n + 1, 7), want(a + n + 1, 7);
                            ((*level).*kernel)(hi.data() + a, difference ? lo.data() + a : nullptr, n, div,
                                               got.data() + a);
                            // The expected values come from the plain division operator and not
                            // from the twin, which is why this loop runs over Levels() and so
                            // checks the scalar kernel as well.
                            for (int32_t i = 0; i < n; ++i) want[a + i] = static_cast<T>(sums[a + i] / d);
                            ASSERT_EQ(got, want);
                        }
}

TEST(RowKernels, QuotientsAreTheTruncatedQuotients) {
    QuotientTwins<uint8_t>(&RowKernelTable::quotients8);
    QuotientTwins<uint16_t>(&RowKernelTable::quotients16);
}
TEST(RowKernels, BoxMeansAreTheWindowMeans) {
    for (const RowKernelTable *level : Levels())
        for (int32_t line : {1, 2, 3, 16, 51, 257})
            for (int32_t n = 0; n <= 67; ++n)
                for (int32_t a = 0; a < 16; ++a)
                    for (Fill f : kFills) {
                        SCOPED_TRACE(testing::Message() << level->name << " line " << line << " n " << n << " align "
                                                        << a << " fill " << f);
                        /* The buffer ends with the last sample a window takes. */
                        const std::vector<uint8_t> src = Samples<uint8_t>(a + n + line - 1, f, n * 5 + a + line);
                        const zzv::Divider div(static_cast<uint32_t>(line));
                        std::vector<uint8_t> got(a + n + 1, 7), want(a + n + 1, 7);
                        level->boxMeans8(src.data() + a, n, line, div, got.data() + a);
                        for (int32_t k = 0; k < n; ++k) {
                            uint32_t s = 0;
                            for (int32_t j = 0; j < line; ++j) s += src[a + k + j];
                            want[a + k] = static_cast<uint8_t>(s / line);
                        }
                        ASSERT_EQ(got, want);
                    }
}
TEST(RowKernels, Quotients16to8AreTheTruncatedQuotientsOfDifferences) {
    for (const RowKernelTable *level : Levels())
        for (uint32_t line : {2u, 3u, 7u, 51u, 257u}) {
            zzv::Divider div(line);
            // The range given is the largest window sum, line * 255, which must be allowed before
            // the kernel is called. It is at most 65535 for these lines, and the assertion stops
            // the test if no 16-bit method was found, as the kernel divides in 16 bits.
            div.allow16(line * 255);
            ASSERT_NE(div.range16, 0u) << line;
            for (int32_t n = 0; n <= 67; ++n)
                for (int32_t a = 0; a < 16; ++a)
                    for (Fill f : kFills) {
                        SCOPED_TRACE(testing::Message() << level->name << " line " << line << " n " << n << " align "
                                                        << a << " fill " << f);
                        /* Window sums up to line x 255 (kMax: the largest) as differences
                           of wrapping 16-bit running sums. */
                        std::vector<uint16_t> sums = Samples<uint16_t>(a + n, f, n * 3 + a + line);
                        std::vector<uint16_t> lo = Samples<uint16_t>(a + n, kRandom, n + line), hi(a + n);
                        for (int32_t i = 0; i < a + n; ++i) {
                            sums[i] =
                                static_cast<uint16_t>(sums[i] == 0xFFFF ? line * 255 : sums[i] % (line * 255 + 1));
                            hi[i] = static_cast<uint16_t>(sums[i] + lo[i]);
                        }
                        std::vector<uint8_t> got(a + n + 1, 7), want(a + n + 1, 7);
                        level->quotients16to8(hi.data() + a, lo.data() + a, n, div, got.data() + a);
                        for (int32_t i = 0; i < n; ++i) want[a + i] = static_cast<uint8_t>(sums[a + i] / line);
                        ASSERT_EQ(got, want);
                    }
        }
}
/* ---- end of quotient kernels ---- */
/* ---- Two-row kernels ---- */

/* Every operation, plain and inverted, of every level on every pair of
   fills, lengths 0 ... 67 and independent alignments of the two rows,
   against the operation written out. */
template <class T>
void CombineTwins(void (*RowKernelTable::*kernel)(T *, const T *, int32_t, int32_t, bool)) {
    const uint32_t max = static_cast<T>(~T{0});
    // The operations are written in 32 bits, where d + s cannot wrap and the result is cut to T
    // afterwards. The sum saturates, so bytes 200 and 100 give 255, and the one-sided differences
    // stop at 0. The default branch is the absolute difference, the one operation in ops without a
    // case of its own.
    auto reference = [max](int32_t op, uint32_t d, uint32_t s) -> uint32_t {
        switch (op) {
        case zzv::kCombineAnd: return d & s;
        case zzv::kCombineOr: return d | s;
        case zzv::kCombineXor: return d ^ s;
        case zzv::kCombineSum: return std::min(d + s, max);
        case zzv::kCombineDstMinusSrc: return d > s ? d - s : 0;
        case zzv::kCombineSrcMinusDst: return s > d ? s - d : 0;
        // The mean is rounded down: 255 and 0 give 127. The vector averaging instructions round up
        // and would give 128, so a kernel that uses them has to correct for the lost bit.
        case zzv::kCombineMean: return (d + s) >> 1;
        case zzv::kCombineMinimum: return std::min(d, s);
        case zzv::kCombineMaximum: return std::max(d, s);
        default: return d > s ? d - s : s - d;
        }
    };
    const int32_t ops[] = {zzv::kCombineAnd,         zzv::kCombineOr,           zzv::kCombineXor,  zzv::kCombineSum,
                           zzv::kCombineDstMinusSrc, zzv::kCombineSrcMinusDst,  zzv::kCombineMean, zzv::kCombineMinimum,
                           zzv::kCombineMaximum,     zzv::kCombineAbsDifference};
    for (const RowKernelTable *level : Levels())
        for (int32_t op : ops)
            for (bool invert : {false, true})
                for (int32_t n = 0; n <= 67; ++n)
                    for (int32_t a = 0; a < Alignments<T>(); ++a)
                        for (Fill fd : kFills)
                            for (Fill fs : kFills) {
                                SCOPED_TRACE(testing::Message()
                                             << level->name << " op " << op << " invert " << invert << " n " << n
                                             << " align " << a << " fills " << fd << fs);
                                // The second row gets its own offset. As 5 is odd, b runs through
                                // the full set of offsets while a does, and b equals a in no case,
                                // because 4 * a + 3 is odd and cannot be a multiple of 8 or 16. A
                                // kernel may align at most one of the two rows.
                                const int32_t b = (a * 5 + 3) % Alignments<T>();
                                const std::vector<T> d = Samples<T>(a + n, fd, n * 7 + a);
                                const std::vector<T> s = Samples<T>(b + n, fs, n * 11 + a + 1);
                                std::vector<T> got(d), want(d);
                                (level->*kernel)(got.data() + a, s.data() + b, n, op, invert);
                                // Inversion happens after the operation and after its saturation:
                                // a saturated byte sum of 255 becomes 0. The xor works on 32 bits,
                                // and the cast to T drops what lies above the sample.
                                const uint32_t flip = invert ? max : 0;
                                for (int32_t i = 0; i < n; ++i)
                                    want[a + i] = static_cast<T>(reference(op, d[a + i], s[b + i]) ^ flip);
                                ASSERT_EQ(got, want);
                            }
}

TEST(RowKernels, CombinesMatchTheOperations) {
    CombineTwins<uint8_t>(&RowKernelTable::combine8);
    CombineTwins<uint16_t>(&RowKernelTable::combine16);
}
/* ---- end of two-row kernels ---- */

/* ---- Colour rows ---- */

/* Every level against the scalar twin on 0 ... 67 pixels at every alignment
   of both rows, with extreme, alternating and random components (all of
   int16's range on the way back, where the clamp works). */
TEST(RowKernels, YuvRowsMatchTheirTwins) {
    for (const RowKernelTable *level : Levels())
        for (int32_t pixels = 0; pixels <= 67; ++pixels)
            for (int32_t a = 0; a < 16; ++a)
                for (Fill f : kFills) {
                    SCOPED_TRACE(testing::Message()
                                 << level->name << " pixels " << pixels << " align " << a << " fill " << f);
                    // The 16-bit row has eight possible alignments and the byte row sixteen, hence
                    // the different moduli. b takes a different course than a, so the two rows
                    // meet at varied pairs of alignments.
                    const int32_t b = (a * 5 + 3) % 8, values = 3 * pixels;
                    const std::vector<uint8_t> rgb = Samples<uint8_t>(a + values, f, pixels * 7 + a);
                    std::vector<int16_t> got(b + values, 7), want(got);
                    level->rgbToYuv(rgb.data() + a, got.data() + b, pixels);
                    Scalar().rgbToYuv(rgb.data() + a, want.data() + b, pixels);
                    ASSERT_EQ(got, want);
                    std::vector<uint16_t> wide = Samples<uint16_t>(b + values, f, pixels * 11 + a);
                    if (f == kMax)
                        for (size_t i = 0; i < wide.size(); ++i) wide[i] = (i % 3) ? 0x8000 : 0x7FFF;
                    // int16_t and uint16_t are the signed and unsigned form of one type, so
                    // reading the vector through this pointer is allowed by the aliasing rules.
                    const int16_t *yuv = reinterpret_cast<const int16_t *>(wide.data()) + b;
                    std::vector<uint8_t> back(a + values, 7), backWant(back);
                    level->yuvToRgb(back.data() + a, yuv, pixels);
                    Scalar().yuvToRgb(backWant.data() + a, yuv, pixels);
                    ASSERT_EQ(back, backWant);
                }
}

/* The way back of a converted row gives every gray level back. */
TEST(RowKernels, YuvRowsOfGrayComeBack) {
    std::vector<uint8_t> rgb(3 * 256), back(3 * 256);
    for (int32_t i = 0; i < 3 * 256; ++i) rgb[i] = static_cast<uint8_t>(i / 3);
    std::vector<int16_t> yuv(3 * 256);
    for (const RowKernelTable *level : Levels()) {
        level->rgbToYuv(rgb.data(), yuv.data(), 256);
        level->yuvToRgb(back.data(), yuv.data(), 256);
        // A difference of 1 is accepted, since both directions round to integers. Each level is
        // run in both directions on its own, and EXPECT instead of ASSERT lets a failure show the
        // complete list of affected values.
        for (int32_t i = 0; i < 3 * 256; ++i) EXPECT_NEAR(back[i], rgb[i], 1) << level->name << " value " << i;
    }
}
/* ---- end of colour rows ---- */

/* ---- Edge kernels ---- */

/* The terms of three gathered rows and the result row of every level
   against the twins: lengths 0 ... 67 at every alignment of the planes,
   one and three components, extreme and random rows, both types, a few
   levels and thresholds (8-bit ones above the samples' range too). */
template <class T, class P>
void EdgeTwins(void (*RowKernelTable::*terms)(const T *, int32_t, int32_t, P *, P *, P *),
               void (*RowKernelTable::*result)(const zzv::EdgeRows<P> &, int32_t, const zzv::EdgeRule &, T *),
               std::vector<int32_t> thresholds) {
    const Fill rowFills[][3] = {
        {kZero, kMax, kZero}, {kMax, kZero, kAlternate}, {kAlternate, kAlternate, kMax}, {kRandom, kRandom, kRandom}};
    for (const RowKernelTable *simd : Wider())
        for (int32_t comps : {1, 3})
            for (int32_t n = 0; n <= 67; ++n)
                for (int32_t a = 0; a < Alignments<P>(); ++a)
                    for (const auto &fills : rowFills) {
                        SCOPED_TRACE(testing::Message() << simd->name << " comps " << comps << " n " << n << " align "
                                                        << a << " fills " << fills[0] << fills[1] << fills[2]);
                        /* Each row's d, s, q planes, a + n values each. */
                        std::vector<P> want[3], got[3];
                        for (int32_t j = 0; j < 3; ++j) {
                            // The terms of value i depend on neighbours up to 2 * comps values
                            // further in the gathered row, so that many are added to n. The seed
                            // includes the row number j, which gives three different rows even if
                            // they all have the random fill.
                            const std::vector<T> ext = Samples<T>(a + n + 2 * comps, fills[j], n * 13 + a * 5 + j);
                            want[j].assign(3 * (a + n), 7);
                            got[j].assign(3 * (a + n), 7);
                            // w points at the first value of plane d, and adding a + n moves to
                            // the same place in plane s and then in plane q. Because the planes
                            // are a + n values apart and not a whole number of vectors, the three
                            // outputs of one call can have different alignments.
                            P *w = want[j].data() + a, *g = got[j].data() + a;
                            (Scalar().*terms)(ext.data() + a, n, comps, w, w + a + n, w + 2 * (a + n));
                            ((*simd).*terms)(ext.data() + a, n, comps, g, g + a + n, g + 2 * (a + n));
                            ASSERT_EQ(got[j], want[j]) << "terms of row " << j;
                        }
                        auto plane = [&](int32_t j, int32_t p) { return want[j].data() + p * (a + n) + a; };
                        // The result needs the d plane of all three rows, the s plane of the first
                        // and last, and the q plane of the middle one. The pointers lead into the
                        // twin's planes, which have just been found equal to the vector level's,
                        // so both result kernels get the same input.
                        const zzv::EdgeRows<P> rows{
                            {plane(0, 0), plane(1, 0), plane(2, 0)}, {plane(0, 1), plane(2, 1)}, plane(1, 2)};
                        for (int32_t type : {0, 1})
                            for (int32_t level : {1, 37, 50, 100})
                                for (int32_t threshold : thresholds) {
                                    const zzv::EdgeRule rule{level, type, threshold};
                                    std::vector<T> wantOut(a + n + 1, 7), gotOut(a + n + 1, 7);
                                    (Scalar().*result)(rows, n, rule, wantOut.data() + a);
                                    ((*simd).*result)(rows, n, rule, gotOut.data() + a);
                                    ASSERT_EQ(gotOut, wantOut)
                                        << "type " << type << " level " << level << " threshold " << threshold;
                                }
                    }
}

TEST(RowKernels, EdgeKernelsMatchTheirTwins) {
    EdgeTwins<uint8_t, int16_t>(&RowKernelTable::edgeTerms8, &RowKernelTable::edgeResult8, {0, 128, 255, 256, 65535});
    EdgeTwins<uint16_t, int32_t>(&RowKernelTable::edgeTerms16, &RowKernelTable::edgeResult16, {0, 30000, 65535});
}

/* The 8-bit result's root in single precision against the twin's
   integers for every gradient (0 <= gy <= gx <= 1020: every squared
   magnitude the terms of 8-bit samples reach) at every level. */
TEST(RowKernels, EdgeRootIsExactForEveryGradientAndLevel) {
    std::vector<int16_t> d0, d1, d2, s0, q;
    for (int32_t gx = 0; gx <= 1020; ++gx)
        for (int32_t gy = 0; gy <= gx; ++gy) {
            /* gx = d0 + 2 d1 + d2 with each within 0 ... 255. */
            const int32_t mid = (gx + 2) / 4, rest = gx - 2 * mid;
            d0.push_back(static_cast<int16_t>(rest / 2));
            d1.push_back(static_cast<int16_t>(mid));
            d2.push_back(static_cast<int16_t>(rest - rest / 2));
            s0.push_back(static_cast<int16_t>(gy));
        }
    const int32_t n = static_cast<int32_t>(d0.size());
    // s1 is 0, so s0 alone carries gy. Pairs with gy above gx are left out because the squared
    // magnitude is the same with the two exchanged. The q plane is held at 255 throughout.
    const std::vector<int16_t> s1(n, 0), top(n, 255);
    const zzv::EdgeRows<int16_t> rows{{d0.data(), d1.data(), d2.data()}, {s0.data(), s1.data()}, top.data()};
    std::vector<uint8_t> want(n), got(n);
    for (int32_t level = 1; level <= 100; ++level) {
        const zzv::EdgeRule rule{level, 0, 0};
        Scalar().edgeResult8(rows, n, rule, want.data());
        for (const RowKernelTable *simd : Wider()) {
            simd->edgeResult8(rows, n, rule, got.data());
            ASSERT_EQ(got, want) << simd->name << " level " << level;
        }
    }
    /* The twin itself: the largest r <= 255 with 50 r^2 <= m2 level. */
    Scalar().edgeResult8(rows, n, zzv::EdgeRule{77, 0, 0}, want.data());
    // Checking the twin by search is slow, so one gradient in 997 is taken. The vector levels have
    // already been compared with the twin on the complete set of gradients and levels.
    for (int32_t i = 0; i < n; i += 997) {
        const int64_t gx = d0[i] + 2 * d1[i] + d2[i], m2 = gx * gx + int64_t{s0[i]} * s0[i];
        // Searches upwards for the root in whole numbers and stops at 255, the top of a byte. For
        // gx = 10, gy = 0 and level 77 the right side is 7700: 50 * 12^2 = 7200 still fits, 50 *
        // 13^2 = 8450 does not, so the result is 12.
        int64_t r = 0;
        while (r < 255 && 50 * (r + 1) * (r + 1) <= m2 * 77) ++r;
        ASSERT_EQ(want[i], r) << "gx " << gx << " gy " << s0[i];
    }
}

/* The detector's masks on three gathered rows: lengths 0 ... 67 at every
   alignment, one and three components, extreme and random rows; masks of
   the operators (gradients by magnitude, signed sums), the largest shifts
   the 16-bit lanes hold, and ones the vector levels leave to the twin. */
template <class T>
void EdgeMaskTwins(void (*RowKernelTable::*kernel)(const T *const *, int32_t, int32_t, const zzv::EdgeMask &, T *),
                   std::vector<int32_t> thresholds) {
    // The nine weights go row by row over the three source rows. The list has masks whose weights
    // sum to zero, which give nothing on flat areas, and others with a remaining sum. The
    // threshold in the tables is a placeholder that the innermost loop replaces.
    const zzv::EdgeMask masks[] = {
        {{-1, 0, 1, -2, 0, 2, -1, 0, 1}, 4, true, 0},   {{-1, -1, -1, -1, 8, -1, -1, -1, -1}, 4, false, 0},
        {{1, -2, 1, -2, 4, -2, 1, -2, 1}, 4, false, 0}, {{1, 1, 1, 1, -2, 1, -1, -1, -1}, 5, false, 0},
        {{-1, -1, -1, 0, 0, 0, 1, 1, 1}, 3, true, 0},   {{0, 0, 0, -64, 0, 64, 0, 0, 0}, 1, true, 0},
        {{0, -128, 0, 0, 0, 0, 0, 0, 0}, 7, false, 0},  {{3, 0, 0, 0, -1, 0, 0, 0, 0}, 2, true, 0},
        {{0, 0, 0, 0, 256, 0, 0, 0, 0}, 300, false, 0},
    };
    const Fill rowFills[][3] = {{kZero, kMax, kZero}, {kMax, kZero, kAlternate}, {kRandom, kRandom, kRandom}};
    for (const RowKernelTable *simd : Wider())
        for (int32_t comps : {1, 3})
            for (int32_t n = 0; n <= 67; ++n)
                for (int32_t a = 0; a < Alignments<T>(); ++a)
                    for (const auto &fills : rowFills) {
                        SCOPED_TRACE(testing::Message() << simd->name << " comps " << comps << " n " << n << " align "
                                                        << a << " fills " << fills[0] << fills[1] << fills[2]);
                        std::vector<T> ext[3];
                        const T *rows[3];
                        for (int32_t j = 0; j < 3; ++j) {
                            // The mask spans three pixels, so a row holds 2 * comps values more
                            // than there are results. The three rows use the same offset a but
                            // separate vectors and seeds.
                            ext[j] = Samples<T>(a + n + 2 * comps, fills[j], n * 17 + a * 3 + j);
                            rows[j] = ext[j].data() + a;
                        }
                        // The mask is taken by value because its threshold is set for each run;
                        // the table itself is const and keeps its entries for the next length and
                        // alignment.
                        for (zzv::EdgeMask mask : masks)
                            for (int32_t threshold : thresholds) {
                                mask.threshold = threshold;
                                std::vector<T> want(a + n + 1, 7), got(a + n + 1, 7);
                                (Scalar().*kernel)(rows, n, comps, mask, want.data() + a);
                                ((*simd).*kernel)(rows, n, comps, mask, got.data() + a);
                                ASSERT_EQ(got, want) << "mask " << mask.m[0] << "," << mask.m[1] << "," << mask.m[3]
                                                     << " threshold " << threshold;
                            }
                    }
}

TEST(RowKernels, EdgeMasksMatchTheirTwins) {
    EdgeMaskTwins<uint8_t>(&RowKernelTable::edgeMask8, {0, 20, 255});
    EdgeMaskTwins<uint16_t>(&RowKernelTable::edgeMask16, {0, 5000, 65535});
}
/* ---- end of edge kernels ---- */

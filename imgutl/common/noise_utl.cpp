/* Uniform random noise on all components of a pixel or on one. */
#define ZZV_MODULE "noise_utl"
#include "zuzivozod/effects.h"

#include <initializer_list>
#include <type_traits>

#include "imgproc_walk.h"
#include "row_kernels.h"
#include "zzv_random.h"

namespace {

/* The generator starts from the call's arguments and the bitmap's geometry,
   so the same call on the same image gives the same pixels on every build
   (a run can be repeated); nothing is carried from one call to the next. */
uint64_t NoiseSeed(const BitmapHandle *b, uint32_t range, uint32_t channel) {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (uint32_t v : {range, channel, static_cast<uint32_t>(b->Width), static_cast<uint32_t>(b->Height),
                       static_cast<uint32_t>(b->BitsPerPixel)})
        s = (s ^ v) * 0x100000001B3ull;
    return s;
}

template <class T>
int32_t NoiseRows(zzv::Work &work, zzv::Random &random, uint32_t range, uint32_t channel) {
    const int32_t n = work.components();
    const int32_t top = sizeof(T) == 2 ? 65535 : 255;
    const int32_t a = static_cast<int32_t>((range * static_cast<uint32_t>(top) + 500u) / 1000u);
    const uint32_t span = 2u * static_cast<uint32_t>(a) + 1u;
    /* Working colour order: blue, green, red in components 0, 1, 2. */
    const int32_t only = channel == 0 ? -1 : 3 - static_cast<int32_t>(channel);
    const uint32_t width = static_cast<uint32_t>(work->ClipWidth > 0 ? work->ClipWidth : 0);
    auto clamp = [top](int32_t v) { return static_cast<T>(v < 0 ? 0 : (v > top ? top : v)); };
    /* A run's draws at once, in the pixels' order. */
    zzv::KrnBlock<uint32_t> draws;
    if (!ZZV_BLOCK_ALLOC(draws, width + 1u)) return ZZV_ERR_NO_MEMORY;
    const zzv::RowKernelTable &kernels = zzv::RowKernels();
    zzv::WalkOptions options;
    options.withRuns = true;
    return zzv::EachRow<T>(
        work,
        [&](zzv::RowSpan<T> &row) {
            for (uint32_t k = 0; k + 1 < row.runCount; k += 2) {
                const uint32_t end = row.runs[k + 1] < width ? row.runs[k + 1] : width;
                const uint32_t from = row.runs[k];
                if (from >= end) continue;
                kernels.randomBelow(random.state(), random.increment(), span, static_cast<int32_t>(end - from),
                                    draws.get());
                if (n == 1) {
                    T *p = row.samples + from;
                    for (uint32_t i = 0; i < end - from; ++i)
                        p[i] = clamp(static_cast<int32_t>(p[i]) + static_cast<int32_t>(draws[i]) - a);
                    continue;
                }
                for (uint32_t x = from; x < end; ++x) {
                    const int32_t v = static_cast<int32_t>(draws[x - from]) - a;
                    T *p = row.samples + static_cast<size_t>(x) * static_cast<size_t>(n);
                    if (only < 0 || n == 1) {
                        for (int32_t c = 0; c < n; ++c) p[c] = clamp(static_cast<int32_t>(p[c]) + v);
                    } else {
                        p[only] = clamp(static_cast<int32_t>(p[only]) + v);
                    }
                }
            }
            return ZZV_SUCCESS;
        },
        options);
}

}  // namespace

ZZV_API(int32_t) V_IntAddBitmapNoise(BitmapHandle *bitmap, uint32_t range, uint32_t channel) {
    int32_t r = zzv::CheckBitmap(bitmap);
    if (r != ZZV_SUCCESS) return r;
    if (range > 1000 || channel > 3) return ZZV_ERR_PARAMETER;
    if (bitmap->Flags & ZZV_FLAG_SIGNED) return ZZV_ERR_SIGNED;

    /* 12/16-bit gray works at its own depth: as 16-bit words, or as 48-bit
       colour when one component is chosen. */
    const bool deepGray =
        bitmap->ColorOrder == ZZV_ORDER_GRAY && (bitmap->BitsPerPixel == 12 || bitmap->BitsPerPixel == 16);
    uint32_t flags = channel != 0 ? IP_KEEP_COLOR | (deepGray ? IP_FORCE_48 : 0u) : 0u;
    flags = zzv::Gray8MeaningFlags(bitmap, flags);
    zzv::Work work;
    r = work.open(bitmap, flags);
    if (r == ZZV_NOTHING_TO_PROCESS) return V_NoProcessingNeeded();
    if (r != ZZV_SUCCESS) return r;
    if ((r = work.progressOverClip(0, 100)) != ZZV_SUCCESS) return work.close(r);
    zzv::Random random(NoiseSeed(bitmap, range, channel));
    r = zzv::WithSampleType(work, [&](auto *type) {
        using T = std::remove_pointer_t<decltype(type)>;
        return NoiseRows<T>(work, random, range, channel);
    });
    return work.finish(r);
}

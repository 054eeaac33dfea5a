/* Bitmap histograms: the 8-bit histogram of every depth, the gray and
   lookup-table histograms of 12/16-bit gray data, the deep-colour histogram
   and the fold of a raw histogram through the lookup table. */
#define ZZV_MODULE "lut_utl"

#include <string.h>

#include "imgproc_walk.h"
#include "lut_utl.h"
#include "row_kernels.h"

namespace zzv {
namespace lut {

int32_t Progress::init(int32_t from, int32_t to, uint32_t units) {
    cb_ = KrnGetStatusCallback(&user_);
    if (!cb_) return ZZV_SUCCESS;
    uint32_t range = to > from ? static_cast<uint32_t>(to - from) : 0u;
    if (units == 0) units = 1;
    percent_ = static_cast<uint32_t>(from);
    fraction_ = 0;
    whole_ = range / units;
    fractionStep_ = range % units;
    denominator_ = units;
    return cb_(from, user_);
}

int32_t Progress::step() {
    if (!cb_) return ZZV_SUCCESS;
    percent_ += whole_;
    fraction_ += fractionStep_;
    if (fraction_ >= denominator_) {
        percent_ += 1;
        fraction_ -= denominator_;
    } else if (whole_ == 0) {
        return ZZV_SUCCESS;
    }
    return cb_(static_cast<int32_t>(percent_), user_);
}

}  // namespace lut
}  // namespace zzv

using zzv::lut::EntryBin;
using zzv::lut::Luminance;
using zzv::lut::Progress;

namespace {

constexpr uint32_t kChannelMask = 0x0Fu;

bool LutInUse(const BitmapHandle *b) { return b->LUT != nullptr && (b->Flags & ZZV_FLAG_USE_LUT) != 0; }

void ClearCounters(uint64_t *histogram, uint32_t count) { memset(histogram, 0, static_cast<size_t>(count) * 8u); }

/* Pixel alignment of the row part: sub-byte depths start on a byte (8 over
   the depth's lowest set bit pixels). */
int32_t LeftAlignment(int32_t bits) { return bits % 8 == 0 ? 1 : 8 / (bits & -bits); }

/* The rows of the region's bounding box as the counts read them: each
   row from the byte-aligned left edge, its runs handed to the count
   relative to that edge. Rows of whole bytes a pixel are counted where they
   are stored when they may be used directly, unless `changesRow` (the
   count reorders the row it is given). */
struct RegionRows {
    RegionRows(const BitmapHandle *bitmap, bool changesRow) {
        rc = zzv::WorkRect(bitmap);
        const int32_t bits = bitmap->BitsPerPixel;
        const int32_t align = LeftAlignment(bits);
        left = rc.left - rc.left % align;
        pixels = rc.right > left ? rc.right - left : 0;
        rowBytes = static_cast<uint32_t>((static_cast<int64_t>(pixels) * bits + 7) >> 3);
        rows = rc.bottom > rc.top ? rc.bottom - rc.top : 0;
        inPlace = !changesRow && bits % 8 == 0;
        firstByte = static_cast<int64_t>(left) * (bits / 8);
    }
    /* Row y: read (into `row` unless it is used where it is stored), its
       runs (into `runs`, maxRuns entries) clipped to the box and counted. */
    template <class Count>
    void count(BitmapHandle *bitmap, int32_t y, uint32_t *runs, uint32_t maxRuns, uint8_t *row, Count &f) const {
        const uint8_t *p = inPlace && rowBytes > 0 ? zzv::StoredRowBytes(bitmap, y, firstByte, rowBytes) : nullptr;
        if (!p) {
            p = row;
            if (rowBytes > 0) KrnGetBitmapRowPart(bitmap, row, y, left, rowBytes);
        }
        uint32_t entries = 0;
        DisGetBitmapRgnRow(bitmap, y, runs, &entries);
        if (entries > maxRuns) entries = maxRuns;
        for (uint32_t k = 0; k + 1 < entries; k += 2) {
            int32_t first = static_cast<int32_t>(runs[k]);
            int32_t end = static_cast<int32_t>(runs[k + 1]);
            if (first < rc.left) first = rc.left;
            if (end > rc.right) end = rc.right;
            if (first < end) f(p, static_cast<uint32_t>(first - left), static_cast<uint32_t>(end - left));
        }
    }
    RECT rc;
    int32_t left, pixels, rows;
    uint32_t rowBytes;
    bool inPlace;
    int64_t firstByte;
};

uint32_t MaxRuns(const BitmapHandle *bitmap) {
    uint32_t maxRuns = 0;
    DisGetBitmapRgnMaxRowRuns(bitmap, &maxRuns);
    return maxRuns < 2 ? 2 : maxRuns;
}

/* The common frame: every row of the region's bounding box top to bottom,
   each run handed to count(row, first, end) (RegionRows). */
template <class Count>
int32_t CountRegionRows(BitmapHandle *bitmap, int32_t from, int32_t to, Count count, bool changesRow = false) {
    const RegionRows box(bitmap, changesRow);
    /* The kernel checks the geometry against the storage first: the row
       buffer is sized from the descriptor, which may claim any width. */
    uint32_t state = 0;
    int32_t r = KrnAccessBitmap(bitmap, &state);
    if (r != ZZV_SUCCESS) return r;
    const uint32_t maxRuns = MaxRuns(bitmap);
    zzv::KrnBlock<uint32_t> runs;
    zzv::KrnBlock<uint8_t> row;
    /* Slack after the row part: straddling indexes read one byte beyond. */
    if (!ZZV_BLOCK_ALLOC(runs, maxRuns) || !ZZV_BLOCK_ALLOC_ZEROED(row, box.rowBytes + 8u)) {
        KrnReleaseBitmap(bitmap, state, 1);
        return ZZV_ERR_NO_MEMORY;
    }
    Progress progress;
    r = progress.init(from, to, static_cast<uint32_t>(box.rows));
    for (int32_t y = box.rc.top; r == ZZV_SUCCESS && y < box.rc.bottom; ++y) {
        box.count(bitmap, y, runs.get(), maxRuns, row.get(), count);
        r = progress.step();
    }
    KrnReleaseBitmap(bitmap, state, 1);
    return r;
}

/* Byte counts taken in four 32-bit sub-histograms (count8) and added
   through `bin` into the 64-bit counters when done, or before 2^32 counts
   could have gathered. */
struct ByteCounts {
    ByteCounts(uint64_t *histogram, const uint8_t *bin) : histogram_(histogram), bin_(bin) {}
    ~ByteCounts() { flush(); }
    void add(const uint8_t *p, uint32_t n, int32_t stride) {
        kernels_.count8(p, static_cast<int32_t>(n), stride, take(n));
    }
    /* Room for n counts in the first sub-histogram. */
    uint32_t *take(uint32_t n) {
        if (pending_ + n > 0xFFFFFFFFull) flush();
        pending_ += n;
        return counts_;
    }
    void flush() {
        for (uint32_t v = 0; v < 1024; ++v) histogram_[bin_ ? bin_[v & 255u] : v & 255u] += counts_[v];
        memset(counts_, 0, sizeof(counts_));
        pending_ = 0;
    }
    uint64_t *histogram_;
    const uint8_t *bin_;
    uint64_t pending_ = 0;
    const zzv::RowKernelTable &kernels_ = zzv::RowKernels();
    uint32_t counts_[1024] = {};
};

/* The frame for the counts into 256 bins, count(row, first, end,
   ByteCounts &): on a large box the rows are shared by the threads
   (zzv::ShareRows), each lane counting into sub-histograms of its own,
   added through `bin` into the histogram at the end. What the caller sees
   is the one-thread walk's: the calling thread reports the rows counted
   by every lane, one step per row in the one-thread order, so the status
   callback hears the same percents; when it stops the walk after m rows,
   the histogram is left holding the first m rows' counts, as the
   one-thread walk leaves it (they are counted again on this thread). */
template <class Count>
int32_t CountRegionBytes(BitmapHandle *bitmap, uint64_t *histogram, const uint8_t *bin, int32_t from, int32_t to,
                         Count count, bool changesRow = false) {
    const RegionRows box(bitmap, changesRow);
    const int32_t lanes = zzv::SharedRowLanes(box.pixels, box.rows);
    if (lanes <= 1) {
        ByteCounts counts(histogram, bin);
        return CountRegionRows(
            bitmap, from, to, [&](const uint8_t *p, uint32_t first, uint32_t end) { count(p, first, end, counts); },
            changesRow);
    }
    uint32_t state = 0;
    int32_t r = KrnAccessBitmap(bitmap, &state);
    if (r != ZZV_SUCCESS) return r;
    const uint32_t maxRuns = MaxRuns(bitmap);
    /* Each lane's runs, row (with the slack) and 64-bit totals. */
    const uint32_t rowWords = (box.rowBytes + 8u + 3u) / 4u;
    /* Whole cache lines a lane (and 8-byte totals). */
    const uint32_t laneWords = (512u + maxRuns + rowWords + 15u) & ~15u;
    zzv::KrnBlock<uint32_t> buffers;
    if (static_cast<uint64_t>(laneWords) * static_cast<uint32_t>(lanes) * 4u > 0x7FFFFFFFu ||
        !ZZV_BLOCK_ALLOC_ZEROED(buffers, laneWords * static_cast<uint32_t>(lanes))) {
        KrnReleaseBitmap(bitmap, state, 1);
        return ZZV_ERR_NO_MEMORY;
    }
    auto totals = [&](int32_t lane) {
        return reinterpret_cast<uint64_t *>(buffers.get() + static_cast<size_t>(lane) * laneWords);
    };
    auto runsOf = [&](int32_t lane) { return buffers.get() + static_cast<size_t>(lane) * laneWords + 512u; };
    auto rowOf = [&](int32_t lane) { return reinterpret_cast<uint8_t *>(runsOf(lane) + maxRuns); };

    Progress progress;
    r = progress.init(from, to, static_cast<uint32_t>(box.rows));
    if (r != ZZV_SUCCESS) {
        KrnReleaseBitmap(bitmap, state, 1);
        return r;
    }
    auto lane = [&](int32_t k, zzv::RowChunks &chunks) -> int32_t {
        ByteCounts counts(totals(k), nullptr);
        auto f = [&](const uint8_t *p, uint32_t first, uint32_t end) { count(p, first, end, counts); };
        int32_t first = 0, end = 0;
        while (chunks.next(&first, &end))
            for (int32_t y = first; y < end; ++y) box.count(bitmap, y, runsOf(k), maxRuns, rowOf(k), f);
        return ZZV_SUCCESS;
    };
    int32_t stepped = 0;
    auto report = [&](int32_t done) -> int32_t {
        int32_t s = ZZV_SUCCESS;
        while (s == ZZV_SUCCESS && stepped < done) {
            ++stepped;
            s = progress.step();
        }
        return s;
    };
    int32_t lanesRun = 0;
    r = zzv::ShareRows(box.rc.top, box.rc.bottom, zzv::SharedChunkRows(box.pixels), lanes, lane, report, &lanesRun);
    if (r == ZZV_SUCCESS) {
        for (uint32_t v = 0; v < 256; ++v) {
            uint64_t n = 0;
            for (int32_t k = 0; k < lanesRun; ++k) n += totals(k)[v];
            histogram[bin ? bin[v] : v] += n;
        }
    } else {
        /* Stopped at the report after `stepped` rows. */
        ByteCounts counts(histogram, bin);
        auto f = [&](const uint8_t *p, uint32_t first, uint32_t end) { count(p, first, end, counts); };
        for (int32_t y = box.rc.top; y < box.rc.top + stepped; ++y)
            box.count(bitmap, y, runsOf(0), maxRuns, rowOf(0), f);
    }
    KrnReleaseBitmap(bitmap, state, 1);
    return r;
}

/* Palette index of pixel x of a row packed most significant bits first. */
inline uint32_t PackedIndex(const uint8_t *row, uint32_t x, int32_t bits) {
    uint32_t offset = x * static_cast<uint32_t>(bits);
    uint32_t word = (static_cast<uint32_t>(row[offset >> 3]) << 8) | row[(offset >> 3) + 1];
    return (word >> (16u - (offset & 7u) - static_cast<uint32_t>(bits))) & ((1u << bits) - 1u);
}

inline uint32_t Sample12(const uint8_t *row, uint32_t x) {
    const uint8_t *p = row + x + x / 2;
    uint32_t word = p[0] | (static_cast<uint32_t>(p[1]) << 8);
    return (x & 1) ? (word >> 4) : (word & 0x0FFFu);
}

inline uint32_t Sample16(const uint8_t *row, uint32_t x) {
    return row[2 * x] | (static_cast<uint32_t>(row[2 * x + 1]) << 8);
}

/* Palette depths: every index through the index-to-bin table; 1-bit rows a
   byte at a time through the bit-count table. */
int32_t PaletteHistogram(BitmapHandle *bitmap, uint64_t *histogram, int32_t channel, int32_t from, int32_t to) {
    const int32_t bits = bitmap->BitsPerPixel;
    uint8_t bin[256] = {0};
    const int32_t colours = bitmap->ColorCount;
    if (colours < 0 || colours > 256) return ZZV_ERR_INVALID_BITMAP;
    if (colours > 0) {
        RGBQUAD entries[256];
        if (KrnGetBitmapPalette(bitmap, 0, colours, entries) < colours) return ZZV_ERR_INVALID_BITMAP;
        for (int32_t i = 0; i < colours; ++i) {
            uint32_t e = entries[i].rgbBlue | (entries[i].rgbGreen << 8) | (entries[i].rgbRed << 16);
            bin[i] = static_cast<uint8_t>(EntryBin(e, channel));
        }
    } else if (bitmap->ColorOrder == ZZV_ORDER_GRAY) {
        /* A gray-order bitmap without palette entries: the index is the
           intensity at its depth, scaled to 8 bits. */
        const uint32_t top = (1u << bits) - 1u;
        for (uint32_t i = 0; i <= top; ++i) bin[i] = static_cast<uint8_t>(i * 255u / top);
    }
    if (bits == 8) {
        return CountRegionBytes(bitmap, histogram, bin, from, to,
                                [](const uint8_t *row, uint32_t first, uint32_t end, ByteCounts &counts) {
                                    counts.add(row + first, end - first, 1);
                                });
    }
    if (bits == 1) {
        const uint8_t *ones = KrnGetBitCountTable();
        return CountRegionRows(bitmap, from, to, [&](const uint8_t *row, uint32_t first, uint32_t end) {
            uint64_t set = 0, all = 0;
            for (uint32_t byte = first >> 3; byte <= (end - 1) >> 3; ++byte) {
                uint32_t lo = first > byte * 8 ? first - byte * 8 : 0;
                uint32_t hi = end < byte * 8 + 8 ? end - byte * 8 : 8;
                uint32_t mask = (0xFFu >> lo) & (0xFFu << (8 - hi)) & 0xFFu;
                set += ones[row[byte] & mask];
                all += ones[mask];
            }
            histogram[bin[1]] += set;
            histogram[bin[0]] += all - set;
        });
    }
    return CountRegionBytes(bitmap, histogram, bin, from, to,
                            [&](const uint8_t *row, uint32_t first, uint32_t end, ByteCounts &counts) {
                                uint32_t *c = counts.take(end - first);
                                for (uint32_t x = first; x < end; ++x) c[PackedIndex(row, x, bits)] += 1;
                            });
}

/* A lookup table in use that the histogram may read (the histogram not yet
   cleared): its length fits its block and covers the significant range. */
int32_t LutReadable(BitmapHandle *bitmap) {
    if (!LutInUse(bitmap)) return ZZV_SUCCESS;
    if (bitmap->LUTLength <= 0) return ZZV_ERR_PARAMETER;
    return zzv::CheckLutLengths(bitmap, zzv::LutEntriesNeeded(bitmap), false);
}

/* 12/16-bit gray into 8-bit bins: the top significant bits, or the lookup
   table entry of the significant value. */
int32_t Gray8Histogram(BitmapHandle *bitmap, uint64_t *histogram, int32_t channel, int32_t from, int32_t to) {
    const int32_t bits = bitmap->BitsPerPixel;
    uint32_t mask = 0, shift = 0;
    const bool viaLut = LutInUse(bitmap);
    if (KrnGetBitRange(bits, viaLut ? bits : 8, bitmap->LowBit, bitmap->HighBit, nullptr, &mask, &shift) != ZZV_SUCCESS)
        return ZZV_ERR_PARAMETER;
    /* LutReadable has checked the table: it holds every value up to mask. */
    if (viaLut && static_cast<uint32_t>(bitmap->LUTLength) <= mask) return ZZV_ERR_PARAMETER;
    const uint32_t *lut = bitmap->LUT;
    auto binOf = [&](uint32_t sample) -> uint32_t {
        uint32_t v = (sample >> shift) & mask;
        if (viaLut) return EntryBin(lut[v], channel);
        return mask < 255u ? v * 255u / mask : v;
    };
    if (bits == 12) {
        return CountRegionBytes(bitmap, histogram, nullptr, from, to,
                                [&](const uint8_t *row, uint32_t first, uint32_t end, ByteCounts &counts) {
                                    uint32_t *c = counts.take(end - first);
                                    for (uint32_t x = first; x < end; ++x) c[binOf(Sample12(row, x))] += 1;
                                });
    }
    return CountRegionBytes(bitmap, histogram, nullptr, from, to,
                            [&](const uint8_t *row, uint32_t first, uint32_t end, ByteCounts &counts) {
                                uint32_t *c = counts.take(end - first);
                                for (uint32_t x = first; x < end; ++x) c[binOf(Sample16(row, x))] += 1;
                            });
}

/* 5-5-5 colour words. */
int32_t Colour16Histogram(BitmapHandle *bitmap, uint64_t *histogram, int32_t channel, int32_t from, int32_t to) {
    const bool redHigh = bitmap->ColorOrder != ZZV_ORDER_RGB;
    return CountRegionBytes(
        bitmap, histogram, nullptr, from, to,
        [&](const uint8_t *row, uint32_t first, uint32_t end, ByteCounts &counts) {
            uint32_t *c = counts.take(end - first);
            for (uint32_t x = first; x < end; ++x) {
                uint32_t w = Sample16(row, x);
                uint32_t hi = (w >> 10) & 31u, mid = (w >> 5) & 31u, lo = w & 31u;
                hi = (hi << 3) | (hi >> 2);
                mid = (mid << 3) | (mid >> 2);
                lo = (lo << 3) | (lo >> 2);
                uint32_t red = redHigh ? hi : lo, blue = redHigh ? lo : hi;
                uint32_t b = channel == 0 ? Luminance(red, mid, blue) : channel == 1 ? red : channel == 2 ? mid : blue;
                c[b] += 1;
            }
        });
}

/* 24/32-bit pixels, and 48/64-bit ones through the high byte of each
   component. Order-5 pixels are brought into order 1 a run at a time. */
int32_t ColourHistogram(BitmapHandle *bitmap, uint64_t *histogram, int32_t channel, int32_t from, int32_t to) {
    const int32_t bits = bitmap->BitsPerPixel;
    const uint32_t pixelBytes = static_cast<uint32_t>(bits / 8);
    const uint32_t c = bits >= 48 ? 2u : 1u;      /* bytes per component */
    const uint32_t hiByte = bits >= 48 ? 1u : 0u; /* the byte read of a component */
    const int32_t order = bitmap->ColorOrder;
    const bool reorder = order == ZZV_ORDER_5;
    /* Positions (component index) of red and blue for the counts. */
    const bool bgr = order == ZZV_ORDER_BGR || reorder;
    return CountRegionBytes(
        bitmap, histogram, nullptr, from, to,
        [&](const uint8_t *row, uint32_t first, uint32_t end, ByteCounts &counts) {
            uint8_t *p = const_cast<uint8_t *>(row) + first * pixelBytes;
            if (reorder)
                KrnConvertRunOrder(p, static_cast<int32_t>(end - first), bits, bits, ZZV_ORDER_5, ZZV_ORDER_BGR, 0, 0);
            const uint32_t redAt = (bgr ? 2 * c : 0) + hiByte, greenAt = c + hiByte,
                           blueAt = (bgr ? 0 : 2 * c) + hiByte;
            if (channel == 0) {
                uint32_t *c = counts.take(end - first);
                for (uint32_t x = first; x < end; ++x, p += pixelBytes)
                    c[Luminance(p[redAt], p[greenAt], p[blueAt])] += 1;
            } else {
                counts.add(p + (channel == 1 ? redAt : channel == 2 ? greenAt : blueAt), end - first, pixelBytes);
            }
        },
        reorder);
}

int32_t LutHistogram(BitmapHandle *bitmap, uint64_t *histogram, uint32_t flags, int32_t from, int32_t to) {
    if (bitmap->ColorOrder != ZZV_ORDER_GRAY) return ZZV_ERR_PARAMETER;
    if (flags & ZZV_HIST_WHOLE_VALUE) return ZZV_ERR_PARAMETER;
    const int32_t r = LutReadable(bitmap);
    if (r != ZZV_SUCCESS) return r;
    ClearCounters(histogram, 256);
    return Gray8Histogram(bitmap, histogram, static_cast<int32_t>(flags & kChannelMask), from, to);
}

/* 48/64-bit colour into 16-bit bins through the context's 48-bit rows. */
int32_t DeepHistogram(BitmapHandle *bitmap, uint64_t *histogram, uint32_t count, int32_t channel, int32_t from,
                      int32_t to) {
    if (count < 65536u || channel > 3) return ZZV_ERR_PARAMETER;
    ClearCounters(histogram, count);
    zzv::Work work;
    int32_t r = work.open(bitmap, IP_WHOLE_RUNS);
    if (r != ZZV_SUCCESS) return r == ZZV_NOTHING_TO_PROCESS ? ZZV_SUCCESS : r;
    if (!work.scan<uint16_t>() || !work.runs()) return ZZV_ERR_NO_MEMORY;
    const RECT rc = work.rect();
    /* Working components: blue, green, red (order 5: green, blue, red). */
    const bool order5 = work->WorkingOrder == ZZV_ORDER_5;
    const uint32_t ir = 2, ig = order5 ? 0u : 1u, ib = order5 ? 1u : 0u;
    Progress progress;
    if ((r = progress.init(from, to, static_cast<uint32_t>(work.height()))) != ZZV_SUCCESS) return r;
    zzv::WalkOptions walk;
    walk.withRuns = walk.readOnly = true;
    walk.report = false;
    return work.close(zzv::EachRow<uint16_t>(
        work,
        [&](zzv::RowSpan<uint16_t> &row) {
            for (uint32_t k = 0; k + 1 < row.runCount; k += 2) {
                const int32_t first =
                    static_cast<int32_t>(row.runs[k]) > rc.left ? static_cast<int32_t>(row.runs[k]) : rc.left;
                const int32_t end =
                    static_cast<int32_t>(row.runs[k + 1]) < rc.right ? static_cast<int32_t>(row.runs[k + 1]) : rc.right;
                for (int32_t x = first; x < end; ++x) {
                    const uint16_t *px = row.samples + 3 * x;
                    uint32_t red = px[ir], green = px[ig], blue = px[ib];
                    uint32_t b = channel == 0   ? Luminance(red, green, blue)
                                 : channel == 1 ? red
                                 : channel == 2 ? green
                                                : blue;
                    histogram[b] += 1;
                }
            }
            return progress.step();
        },
        walk));
}

/* Common checks of the 8-bit, gray and lookup-table histograms. */
int32_t CheckHistogramArgs(const BitmapHandle *bitmap, const uint64_t *histogram, int32_t channel, bool rejectGray32) {
    int32_t r = zzv::CheckBitmap(bitmap, rejectGray32 ? zzv::kCheckDefault : zzv::kSkipGray32);
    if (r != ZZV_SUCCESS) return r;
    if (!histogram || channel < 0 || channel > 3) return ZZV_ERR_PARAMETER;
    return ZZV_SUCCESS;
}

}  // namespace

namespace zzv {
namespace lut {

int32_t GrayHistogram(BitmapHandle *bitmap, uint64_t *histogram, uint32_t count, uint32_t flags, int32_t from,
                      int32_t to) {
    if (bitmap->ColorOrder != ZZV_ORDER_GRAY || !histogram) return ZZV_ERR_PARAMETER;
    const int32_t bits = bitmap->BitsPerPixel;
    if (bits != 12 && bits != 16) return ZZV_ERR_PARAMETER;
    int32_t significant = 0;
    uint32_t mask = 0, shift = 0;
    if (KrnGetBitRange(bits, bits, bitmap->LowBit, bitmap->HighBit, &significant, &mask, &shift) != ZZV_SUCCESS)
        return ZZV_ERR_PARAMETER;
    if (flags & ZZV_HIST_WHOLE_VALUE) {
        mask = bits == 12 ? 4095u : 65535u;
        shift = 0;
        if (count <= mask) return ZZV_ERR_PARAMETER;
    }
    if (static_cast<uint64_t>(count) < (1ull << significant)) return ZZV_ERR_PARAMETER;
    ClearCounters(histogram, count);
    if (bits == 12) {
        return CountRegionRows(bitmap, from, to, [&](const uint8_t *row, uint32_t first, uint32_t end) {
            for (uint32_t x = first; x < end; ++x) histogram[(Sample12(row, x) >> shift) & mask] += 1;
        });
    }
    return CountRegionRows(bitmap, from, to, [&](const uint8_t *row, uint32_t first, uint32_t end) {
        for (uint32_t x = first; x < end; ++x) histogram[(Sample16(row, x) >> shift) & mask] += 1;
    });
}

}  // namespace lut
}  // namespace zzv

ZZV_API(int32_t) GetBitmapHistogram(BitmapHandle *bitmap, uint64_t *histogram, int32_t channel, int32_t progressFrom,
                                    int32_t progressTo) {
    int32_t r = CheckHistogramArgs(bitmap, histogram, channel, true);
    if (r != ZZV_SUCCESS) return r;
    zzv::NormalizeHighBit(bitmap);
    const int32_t bits = bitmap->BitsPerPixel;
    const bool gray = (bits == 12 || bits == 16) && bitmap->ColorOrder == ZZV_ORDER_GRAY;
    if (gray && (r = LutReadable(bitmap)) != ZZV_SUCCESS) return r;
    ClearCounters(histogram, 256);
    if (bits >= 1 && bits <= 8) return PaletteHistogram(bitmap, histogram, channel, progressFrom, progressTo);
    if (gray) return Gray8Histogram(bitmap, histogram, channel, progressFrom, progressTo);
    if (bits == 16) return Colour16Histogram(bitmap, histogram, channel, progressFrom, progressTo);
    if (bits == 24 || bits == 32 || bits == 48 || bits == 64)
        return ColourHistogram(bitmap, histogram, channel, progressFrom, progressTo);
    return ZZV_ERR_FORMAT;
}

ZZV_API(int32_t) V_IntGetBitmapHistogram(BitmapHandle *bitmap, uint64_t *histogram, uint32_t count, uint32_t flags,
                                         int32_t progressFrom, int32_t progressTo) {
    int32_t r = zzv::CheckBitmap(bitmap, zzv::kSkipGray32);
    if (r != ZZV_SUCCESS) return r;
    const int32_t channel = static_cast<int32_t>(flags & kChannelMask);
    if ((flags & ~(kChannelMask | ZZV_HIST_WHOLE_VALUE)) != 0 || channel > 3 || !histogram) return ZZV_ERR_PARAMETER;
    const int32_t bits = bitmap->BitsPerPixel;
    const bool gray = bitmap->ColorOrder == ZZV_ORDER_GRAY;
    zzv::NormalizeHighBit(bitmap);
    if ((bits >= 1 && bits <= 8) || bits == 24 || bits == 32 || (bits == 16 && !gray)) {
        /* The 8-bit histogram fills 256 counters. */
        if (count < 256u) return ZZV_ERR_PARAMETER;
        return GetBitmapHistogram(bitmap, histogram, channel, progressFrom, progressTo);
    }
    if (bits == 12 || bits == 16) {
        if (LutInUse(bitmap) && count == 256u) return LutHistogram(bitmap, histogram, flags, progressFrom, progressTo);
        return zzv::lut::GrayHistogram(bitmap, histogram, count, flags, progressFrom, progressTo);
    }
    if (bits == 48 || bits == 64) return DeepHistogram(bitmap, histogram, count, channel, progressFrom, progressTo);
    return ZZV_ERR_FORMAT;
}

ZZV_API(int32_t) LUTBitmapHistogram(BitmapHandle *bitmap, uint64_t *histogram, uint32_t count, uint32_t *binCount,
                                    int32_t channel) {
    if (!bitmap || !(bitmap->Flags & ZZV_FLAG_ALLOCATED)) return ZZV_ERR_INVALID_BITMAP;
    if (!histogram || !binCount) return ZZV_ERR_PARAMETER;
    if (!LutInUse(bitmap) || bitmap->LUTLength <= 0) {
        *binCount = count;
        return ZZV_SUCCESS;
    }
    /* The folded histogram fills 256 counters, so the array must hold them. */
    if (count < 256u) return ZZV_ERR_PARAMETER;
    const uint32_t needed = zzv::LutEntriesNeeded(bitmap);
    const int32_t r = zzv::CheckLutLengths(bitmap, needed, false);
    if (r != ZZV_SUCCESS) return r;
    *binCount = 256;
    uint64_t local[256] = {0};
    if (channel >= 0 && channel <= 3) {
        /* Values beyond the bitmap's range fold through the range's last
           entry; entries past it are never read. */
        const uint32_t last = needed - 1u;
        for (uint32_t i = 0; i < count; ++i) local[EntryBin(bitmap->LUT[i < last ? i : last], channel)] += histogram[i];
    }
    ClearCounters(histogram, count);
    memcpy(histogram, local, sizeof(local));
    return ZZV_SUCCESS;
}

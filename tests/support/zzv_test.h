/* Test support: bitmaps of every format from plain arrays and back, regions,
   a status-callback recorder, the leak check and the fault injector. All of
   it goes through the kernel and display libraries as a caller would. */
#ifndef ZZV_TEST_SUPPORT_H
#define ZZV_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rudari.h"
#include "vovero.h"
#include "win32.h"
#include "zuzivozod/bitmap.h"
#include "zuzivozod/imgproc.h"

namespace zt {

/* What a test bitmap looks like. Samples are given per pixel and component
   in a plain layout: gray / palette index: one value per pixel; colour: blue,
   green, red (, alpha for 32/64 bits) per pixel, whatever the stored order;
   16-bit 5-5-5 colour: the three 5-bit values blue, green, red. */
struct Format {
    int32_t bits = 8;  /* stored BitsPerPixel */
    int32_t order = 2; /* ColorOrder */
    int32_t orientation = 1;
    int32_t lowBit = 0;
    int32_t highBit = -1;
    bool isSigned = false;
    std::vector<RGBQUAD> palette; /* palette depths; empty: a gray ramp */
    /* 176 and 216 sit in a block of exactly that size; any other value is
       created as 216 and then carries the requested StructSize. */
    uint32_t structSize = 216;
    /* Extra bytes after each row (BytesPerLine grows by this much), filled
       with a known pattern that Bitmap::guardsIntact() checks. */
    int32_t guardBytes = 0;
    /* Conventional memory (Flags 0x2): workers may use the stored rows
       directly. */
    bool conventional = false;

    /* Builder steps, each on a copy: Fmt(12, 2).withRange(2, 9).withSigned(). */
    Format withRange(int32_t lo, int32_t hi) const { return with(&Format::lowBit, lo).with(&Format::highBit, hi); }
    Format withSigned(bool on = true) const { return with(&Format::isSigned, on); }
    Format withPalette(std::vector<RGBQUAD> entries) const { return with(&Format::palette, std::move(entries)); }
    Format withOrientation(int32_t value) const { return with(&Format::orientation, value); }
    Format withStructSize(uint32_t size) const { return with(&Format::structSize, size); }
    Format withConventionalMemory(bool on = true) const { return with(&Format::conventional, on); }

private:
    template <class T>
    Format with(T Format::*field, T value) const {
        Format f = *this;
        f.*field = std::move(value);
        return f;
    }
};
/* A format by depth and colour order, every other field at its default. */
Format Fmt(int32_t bits, int32_t order);
/* Distinct colour entries (a palette that is not a gray ramp). */
std::vector<RGBQUAD> ColourPalette(int entries, int greenStep = 1);
int ComponentsOf(const Format &f); /* samples per pixel in the plain layout */

/* A kernel bitmap owned by the test: freed (pixels and descriptor) at the end.
   The descriptor sits in a block of exactly StructSize bytes that ends at an
   inaccessible page: touching anything at or beyond StructSize faults. */
class Bitmap {
public:
    Bitmap() = default;
    Bitmap(int32_t width, int32_t height, const Format &format);
    ~Bitmap();
    Bitmap(const Bitmap &) = delete;
    Bitmap &operator=(const Bitmap &) = delete;
    Bitmap(Bitmap &&other) noexcept;
    Bitmap &operator=(Bitmap &&other) noexcept;

    BitmapHandle *get() const { return h_; }
    BitmapHandle *operator->() const { return h_; }
    int32_t width() const { return h_->Width; }
    int32_t height() const { return h_->Height; }
    const Format &format() const { return format_; }

    /* Plain samples, rows top to bottom as stored, ComponentsOf values per
       pixel (signed formats: the two's complement value, sign-extended).
       Gray samples are the whole stored value; for signed ones bits
       0 ... HighBit read as a two's complement number. Reading follows the
       descriptor as it is now (depth, order, range, signedness). */
    void write(const std::vector<int32_t> &samples);
    std::vector<int32_t> read() const;
    int32_t at(int32_t x, int32_t y, int32_t component = 0) const;
    void set(int32_t x, int32_t y, int32_t value, int32_t component = 0);
    /* Raw stored bytes of every row (BytesPerLine each). */
    std::vector<uint8_t> raw() const;
    /* Fills with random samples in the format's valid range (fixed seed):
       gray samples within LowBit ... HighBit, palette indexes below
       ColorCount. */
    void randomize(uint32_t seed);
    /* Every byte after the pixels of each row (padding and guard bytes) still
       holds the pattern write() put there. */
    bool guardsIntact() const;

    /* Regions (stored coordinates). */
    void setRegionRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
    /* Region from a mask: mask[y * width + x] != 0 is inside. */
    void setRegionMask(const std::vector<uint8_t> &mask);
    void setRegionEllipse(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void clearRegion();
    bool inRegion(int32_t x, int32_t y) const; /* true everywhere without a region */
    std::vector<uint8_t> regionMask() const;   /* all ones without a region */

private:
    BitmapHandle *h_ = nullptr;
    Format format_;
    size_t block_ = 0; /* bytes of the descriptor's heap block */
};

/* Random generator with a fixed seed, identical on both builds. */
class Rng {
public:
    explicit Rng(uint32_t seed) : s_(seed ? seed : 1) {}
    uint32_t next();
    int32_t range(int32_t lo, int32_t hi); /* inclusive */
private:
    uint32_t s_;
};

/* Installs a recording status callback for its lifetime and restores the
   previous one. cancelAt k > 0: report k (1-based) returns cancelValue. */
class StatusRecorder {
public:
    explicit StatusRecorder(int32_t cancelAt = 0, int32_t cancelValue = 0);
    ~StatusRecorder();
    StatusRecorder(const StatusRecorder &) = delete;
    StatusRecorder &operator=(const StatusRecorder &) = delete;
    const std::vector<int32_t> &percents() const { return percents_; }
    int32_t calls() const { return static_cast<int32_t>(percents_.size()); }
    bool monotonicInRange() const; /* never decreasing, all in 0 ... 100 */
    bool callsAfterCancel() const { return afterCancel_; }

private:
    static int32_t ZZV_CALL Callback(int32_t percent, void *self);
    std::vector<int32_t> percents_;
    int32_t cancelAt_;
    int32_t cancelValue_;
    bool cancelled_ = false;
    bool afterCancel_ = false;
    StatusCallback oldCb_ = nullptr;
    void *oldUser_ = nullptr;
};

/* Live kernel blocks and GDI objects when constructed; leaked() tells how
   many more are alive now, and listing() names them. */
class LeakCheck {
public:
    LeakCheck();
    int32_t leakedBlocks() const;
    int32_t leakedObjects() const;
    std::string listing() const;

private:
    int32_t blocks_;
    int32_t objects_;
};
#define EXPECT_NO_LEAKS(check)                                     \
    do {                                                           \
        EXPECT_EQ((check).leakedBlocks(), 0) << (check).listing(); \
        EXPECT_EQ((check).leakedObjects(), 0);                     \
    } while (0)

/* Makes the n-th kernel allocation from now fail while in scope. */
class FailAllocation {
public:
    explicit FailAllocation(int32_t n, bool sticky = false);
    ~FailAllocation();
    int32_t attempted() const; /* allocations attempted since construction */
};

/* Runs call() with allocation k failing for k = 1, 2, ... until a run makes no
   more allocations than k - 1 (the call completed untouched); returns the
   number of allocation points exercised. setup() prepares fresh inputs for
   each run; check(result, k) asserts on the failing run. */
template <class Setup, class Call, class Check>
int32_t SweepAllocations(Setup setup, Call call, Check check, int32_t limit = 10000) {
    int32_t k = 1;
    for (; k <= limit; ++k) {
        setup();
        int32_t result;
        int32_t attempted;
        {
            FailAllocation fail(k);
            result = call();
            attempted = fail.attempted();
        }
        if (attempted < k) break;
        check(result, k);
    }
    return k - 1;
}

}  // namespace zt

#endif

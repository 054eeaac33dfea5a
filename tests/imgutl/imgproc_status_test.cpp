/* Progress: the context's row tracker, the stage tracker and GetAttrib16. */
#include <cstdint>
#include <string>
#include <vector>

#include "zzv_test.h"

namespace {

zt::Format Gray8() {
    zt::Format f;
    f.bits = 8;
    f.order = 2;
    return f;
}

/* A context over a 3-pixel-wide gray bitmap of `rows` rows. */
class Rows {
public:
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and can't be
    // used in a constructor.
    explicit Rows(int32_t rows, uint32_t flags = 0x2) : bitmap_(3, rows, Gray8()) {
        EXPECT_EQ(V_ImageProcessInit(bitmap_.get(), &ctx_, flags), 1);
    }
    // The body runs before the members are destroyed, so the context is terminated while its
    // bitmap still exists.
    ~Rows() {
        if (ctx_) V_ImageProcessTerm(ctx_);
    }
    ImageProcessContext *ctx() const { return ctx_; }
    zt::Bitmap &bitmap() { return bitmap_; }

private:
    zt::Bitmap bitmap_;
    ImageProcessContext *ctx_ = nullptr;
};

/* Percent reported after each unit: -1 for no call. */
std::vector<int32_t> ReportsPerRow(ImageProcessContext *c, const zt::StatusRecorder &rec, int32_t rows) {
    std::vector<int32_t> out;
    for (int32_t y = 0; y < rows; ++y) {
        // Comparing call counts, not percentages, is what tells a silent unit from one that
        // reported.
        int32_t before = rec.calls();
        EXPECT_EQ(V_ImageProcessUpdateStatus(c), 1);
        out.push_back(rec.calls() == before ? -1 : rec.percents().back());
        // One unit may cause one report at most, even when it moves the progress by several
        // percent.
        EXPECT_LE(rec.calls() - before, 1);
    }
    return out;
}

// 100 percent over 300 rows is a whole step of 0 with 100 left over per row. The leftovers add up
// to 100, 200, 300, and on reaching the denominator 300 they make one percent, so rows 3, 6, 9
// report 1, 2, 3.
TEST(ContextStatus, ThreeHundredRowsReportEveryThirdRow) {
    Rows r(300);
    zt::StatusRecorder rec;
    ASSERT_EQ(V_ImageProcessInitStatus(r.ctx()), 1);
    // Initialising reports the start value itself, before a single row is done.
    EXPECT_EQ(rec.percents(), (std::vector<int32_t>{0}));
    EXPECT_EQ(r.ctx()->Status.WholeStep, 0u);
    EXPECT_EQ(r.ctx()->Status.FractionStep, 100u);
    std::vector<int32_t> seen = ReportsPerRow(r.ctx(), rec, 300);
    for (int32_t row = 1; row <= 300; ++row)
        EXPECT_EQ(seen[static_cast<size_t>(row - 1)], row % 3 == 0 ? row / 3 : -1) << "row " << row;
}

// With fewer rows than percents the whole step is 100 / 50 = 2, so no row is silent.
TEST(ContextStatus, FiftyRowsReportEveryRow) {
    Rows r(50);
    zt::StatusRecorder rec;
    ASSERT_EQ(V_ImageProcessInitStatus(r.ctx()), 1);
    std::vector<int32_t> seen = ReportsPerRow(r.ctx(), rec, 50);
    for (int32_t row = 1; row <= 50; ++row) EXPECT_EQ(seen[static_cast<size_t>(row - 1)], 2 * row);
}

/* Whatever the ratio of range and rows: monotonic, no repeated percentage,
   the end reached exactly after the last unit. */
TEST(ContextStatus, RangesEndExactly) {
    // The cases mix both kinds of step. 20-50 over 7 rows moves 4 percent per row with 2 left
    // over; 40-47 over 250 rows moves 0 with 7 left over, so the first new percent comes at row 36
    // (36 x 7 = 252). 10-10 has no distance to cover and reports its start alone.
    struct Case {
        int32_t rows, start, end;
    } cases[] = {{7, 20, 50}, {1, 0, 100}, {101, 0, 100}, {99, 0, 100}, {3, 10, 10}, {250, 40, 47}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.rows) + " rows " + std::to_string(k.start) + "-" + std::to_string(k.end));
        Rows r(k.rows);
        zt::StatusRecorder rec;
        ASSERT_EQ(V_ImageProcessInitStatusExt(r.ctx(), k.start, k.end), 1);
        ASSERT_EQ(rec.percents().front(), k.start);
        ReportsPerRow(r.ctx(), rec, k.rows);
        // The leftovers of all rows add up to a whole number of percents, so the end is met
        // without rounding: 250 x 7 / 250 = 7, and 40 + 7 = 47.
        EXPECT_EQ(r.ctx()->Status.Percent, static_cast<uint32_t>(k.end));
        if (k.end > k.start) {
            EXPECT_EQ(rec.percents().back(), k.end);
        }
        for (size_t i = 1; i < rec.percents().size(); ++i) EXPECT_LT(rec.percents()[i - 1], rec.percents()[i]);
    }
}

TEST(ContextStatus, CancelAtFirstReportAndMidway) {
    {
        Rows r(50);
        // The recorder answers its first call with 0, and initialising hands that answer back and
        // keeps it in LastResult.
        zt::StatusRecorder rec(1, 0);
        EXPECT_EQ(V_ImageProcessInitStatus(r.ctx()), 0);
        EXPECT_EQ(r.ctx()->Status.LastResult, 0);
    }
    {
        Rows r(50);
        zt::StatusRecorder rec(4, -77); /* init, row 1, row 2, then row 3 cancels */
        ASSERT_EQ(V_ImageProcessInitStatus(r.ctx()), 1);
        EXPECT_EQ(V_ImageProcessUpdateStatus(r.ctx()), 1);
        EXPECT_EQ(V_ImageProcessUpdateStatus(r.ctx()), 1);
        EXPECT_EQ(V_ImageProcessUpdateStatus(r.ctx()), -77);
        // Advancing by no units asks for no new report; it returns the kept result, so a cancelled
        // context goes on answering -77.
        EXPECT_EQ(SBK_IncStatus(r.ctx(), 0), -77);
    }
}

/* Puts report one unit each unless told not to. */
TEST(ContextStatus, PutVariantsReportRows) {
    // Ten rows make each counted unit worth 10 percent, so the percentages at the end show how
    // many puts were counted.
    Rows r(10);
    zt::StatusRecorder rec;
    ASSERT_EQ(V_ImageProcessInitStatus(r.ctx()), 1);
    std::vector<uint8_t> scan(static_cast<size_t>(r.ctx()->ScanSize) + 16);
    V_ImageProcessGet(r.ctx(), scan.data(), 0, nullptr, nullptr);
    EXPECT_EQ(V_ImageProcessPut(r.ctx(), scan.data(), 0, nullptr, 0), 1);
    EXPECT_EQ(rec.calls(), 2);
    // PutNoInc, and PutReal with a last argument of 0, write the row without counting it; the call
    // count stays at 2.
    EXPECT_EQ(V_ImageProcessPutNoInc(r.ctx(), scan.data(), 0, nullptr, 0), 1);
    EXPECT_EQ(V_ImageProcessPutReal(r.ctx(), scan.data(), 0, nullptr, 0, 0), 1);
    EXPECT_EQ(rec.calls(), 2);
    EXPECT_EQ(V_ImageProcessPutReal(r.ctx(), scan.data(), 0, nullptr, 0, 1), 1);
    EXPECT_EQ(V_ImageProcessPut8Gray(r.ctx(), scan.data(), 0, nullptr, 0), 1);
    EXPECT_EQ(V_ImageProcessPut2(r.ctx(), scan.data(), 0, nullptr, 0), 1);
    // The 0 comes from initialising, the four others from Put, PutReal with 1, Put8Gray and Put2.
    EXPECT_EQ(rec.percents(), (std::vector<int32_t>{0, 10, 20, 30, 40}));
}

TEST(ContextStatus, IncStatusAdvancesManyUnits) {
    Rows r(300);
    EXPECT_EQ(SBK_IncStatus(r.ctx(), 5), 0); /* never initialised: the zeroed last result */
    ASSERT_EQ(V_ImageProcessInitStatus(r.ctx()), 1);
    EXPECT_EQ(SBK_IncStatus(r.ctx(), 5), 1); /* initialised without a callback */

    zt::StatusRecorder rec;
    // Initialising again restarts the count, so the 5 units above don't shift the values below.
    ASSERT_EQ(V_ImageProcessInitStatus(r.ctx()), 1);
    EXPECT_EQ(SBK_IncStatus(r.ctx(), 2), 1);
    EXPECT_EQ(rec.calls(), 1); /* no whole percent yet */
    // 2 + 148 = 150 of 300 units is 50 percent. The jump from 0 gives a single report, not one for
    // each percent passed.
    EXPECT_EQ(SBK_IncStatus(r.ctx(), 148), 1);
    EXPECT_EQ(rec.percents().back(), 50);
    EXPECT_EQ(SBK_IncStatus(r.ctx(), 150), 1);
    EXPECT_EQ(rec.percents(), (std::vector<int32_t>{0, 50, 100}));
}

TEST(ContextStatus, RegionAndRectangleHeights) {
    Rows r(40, 0x2);
    // Set after the context was made: the status call below still counts these 10 region rows, not
    // the bitmap's 40.
    r.bitmap().setRegionRect(0, 10, 3, 20);
    {
        zt::StatusRecorder rec;
        ASSERT_EQ(V_ImageProcessInitStatusRgn(r.ctx()), 1);
        EXPECT_EQ(r.ctx()->Status.Denominator, 10u);
        EXPECT_EQ(r.ctx()->Status.WholeStep, 10u);
    }
    RECT rect{0, 5, 3, 9};
    {
        zt::StatusRecorder rec;
        // 60 - 20 = 40 percent over the rectangle's 4 rows gives a whole step of 10.
        ASSERT_EQ(V_ImageProcessInitStatusRctExt(r.ctx(), 20, 60, &rect), 1);
        EXPECT_EQ(r.ctx()->Status.Denominator, 4u);
        EXPECT_EQ(r.ctx()->Status.WholeStep, 10u);
        EXPECT_EQ(rec.percents(), (std::vector<int32_t>{20}));
    }
    EXPECT_EQ(V_ImageProcessInitStatusRct(r.ctx(), nullptr), -13);
    /* An empty rectangle installs nothing: no report now or later. */
    RECT empty{0, 5, 3, 5};
    zt::StatusRecorder rec;
    ASSERT_EQ(V_ImageProcessInitStatusRct(r.ctx(), &empty), 1);
    EXPECT_EQ(V_ImageProcessUpdateStatus(r.ctx()), 1);
    EXPECT_EQ(SBK_IncStatus(r.ctx(), 3), 1);
    EXPECT_EQ(rec.calls(), 0);
    // A range that ends before it starts is refused, while equal ends are accepted, as in
    // RangesEndExactly.
    EXPECT_EQ(V_ImageProcessInitStatusExt(r.ctx(), 60, 20), -13);
}

/* Rectangles whose height does not fit 32 signed bits: INT_MIN ... INT_MAX
   counts 2^32 - 1 rows, one running backwards counts none. */
TEST(ContextStatus, RectangleOfTheWholeIntegerRange) {
    Rows r(4, 0x2);
    {
        // INT32_MAX - INT32_MIN is 4294967295, which fits an unsigned 32-bit denominator but not a
        // signed one.
        const RECT all{0, INT32_MIN, 3, INT32_MAX};
        zt::StatusRecorder rec;
        ASSERT_EQ(V_ImageProcessInitStatusRctExt(r.ctx(), 0, 100, &all), 1);
        EXPECT_EQ(r.ctx()->Status.Denominator, 0xFFFFFFFFu);
        EXPECT_EQ(r.ctx()->Status.WholeStep, 0u);
        EXPECT_EQ(r.ctx()->Status.FractionStep, 100u);
        // 2147483647 x 100 / 4294967295 lies just under 50 and is rounded down to 49. The product
        // 214748364700 needs more than 32 bits.
        EXPECT_EQ(SBK_IncStatus(r.ctx(), INT32_MAX), 1);
        EXPECT_EQ(rec.percents(), (std::vector<int32_t>{0, 49}));
    }
    // Taken in 32 bits this height would wrap round to 1, and the single unit below would then
    // report 100 percent. No report shows that it counts as empty.
    const RECT backwards{0, INT32_MAX, 3, INT32_MIN};
    zt::StatusRecorder rec;
    ASSERT_EQ(V_ImageProcessInitStatusRctExt(r.ctx(), 0, 100, &backwards), 1);
    EXPECT_EQ(SBK_IncStatus(r.ctx(), 1), 1);
    EXPECT_EQ(rec.calls(), 0);
}

/* A context with an empty clip (Init's result 2) has no rows to count:
   initialising its status neither divides by zero nor reports. */
TEST(ContextStatus, EmptyClipInstallsNothing) {
    // Built by hand and zeroed, so it holds no bitmap and needs no Term; top and bottom are both
    // 3, which leaves no rows.
    ImageProcessContext empty{};
    empty.ClipRect = RECT{4, 3, 9, 3};
    zt::StatusRecorder rec;
    EXPECT_EQ(V_ImageProcessInitStatus(&empty), 1);
    EXPECT_EQ(V_ImageProcessUpdateStatus(&empty), 1);
    EXPECT_EQ(SBK_IncStatus(&empty, 2), 1);
    EXPECT_EQ(rec.calls(), 0);
}

StatusCallback Installed() { return KrnGetStatusCallback(nullptr); }

TEST(StageStatus, SuspendsUntilCompletion) {
    zt::StatusRecorder rec;
    // Read once the recorder is in place, so that the later comparison is with the recorder's
    // callback and not with null.
    StatusCallback mine = Installed();
    StatusBlock s{};
    ASSERT_EQ(V_InitStatus(&s), 1);
    EXPECT_EQ(rec.percents(), (std::vector<int32_t>{0}));
    // A successful start takes the callback away, so a kernel call made during the stage finds
    // none and can't mix in its own percentages.
    EXPECT_EQ(Installed(), nullptr);

    EXPECT_EQ(V_UpdateStatus(&s, 40), 1);
    EXPECT_EQ(rec.percents().back(), 40);
    EXPECT_EQ(Installed(), nullptr);
    EXPECT_EQ(V_UpdateStatus(&s, 40), 1); /* no movement, no report */
    EXPECT_EQ(V_UpdateStatus(&s, 10), 1); /* backwards: nothing either */
    EXPECT_EQ(rec.calls(), 2);

    // Reaching 100 ends the stage: the last report goes out and the suspended callback is
    // installed again. Stopping short of 100 would leave it suspended.
    EXPECT_EQ(V_UpdateStatus(&s, 100), 1);
    EXPECT_EQ(rec.percents(), (std::vector<int32_t>{0, 40, 100}));
    EXPECT_EQ(Installed(), mine);
}

TEST(StageStatus, StepsAndCancellation) {
    {
        zt::StatusRecorder rec;
        StatusBlock s{};
        // Progress is rounded down to whole steps: 40 percent of 3 steps is 1.2, so 1 step is done
        // and 33 is reported.
        ASSERT_EQ(V_InitStatusStep(&s, 3), 1);
        EXPECT_EQ(V_UpdateStatus(&s, 40), 1); /* one of three steps */
        EXPECT_EQ(V_UpdateStatus(&s, 100), 1);
        EXPECT_EQ(rec.percents(), (std::vector<int32_t>{0, 33, 100}));
    }
    {
        // The second report is answered with 9, so a positive result other than 1 cancels as well
        // and is returned unchanged.
        zt::StatusRecorder rec(2, 9);
        StatusCallback mine = Installed();
        StatusBlock s{};
        ASSERT_EQ(V_InitStatus(&s), 1);
        EXPECT_EQ(V_UpdateStatus(&s, 30), 9);
        EXPECT_EQ(Installed(), mine); /* cancelled: the caller's callback is back */
    }
    {
        zt::StatusRecorder rec(1, 0);
        StatusCallback mine = Installed();
        StatusBlock s{};
        EXPECT_EQ(V_InitStatus(&s), 0);
        EXPECT_EQ(Installed(), mine); /* a refused start suspends nothing */
    }
    // The recorders above are out of scope, so this stage runs without a callback; start and
    // update still succeed.
    StatusBlock s{};
    EXPECT_EQ(V_InitStatus(&s), 1); /* no callback installed */
    EXPECT_EQ(V_UpdateStatus(&s, 50), 1);
    EXPECT_EQ(V_InitStatusStep(&s, 0), -13);
    EXPECT_EQ(V_InitStatus(nullptr), -13);
}

TEST(GetAttrib16, ShiftToEightBits) {
    zt::Format f;
    f.order = 2;
    // For kind 1 with 16 bits the shift is the depth less 8: 12 gives 4 and 16 gives 8. Kind 3
    // gives 8 for a 12-bit bitmap. A shift of 99 marks a case in which none is stored.
    struct Case {
        int32_t bpp, kind, bits, result, shift;
    } cases[] = {
        {12, 1, 8, 1, 0}, {12, 1, 16, 1, 4}, {16, 1, 16, 1, 8},    {8, 1, 16, -13, 99}, {16, 1, 24, 1, 99},
        {16, 3, 8, 1, 0}, {12, 3, 16, 1, 8}, {16, 3, 24, -13, 99}, {16, 2, 16, 1, 99},
    };
    for (const Case &k : cases) {
        f.bits = k.bpp;
        zt::Bitmap b(2, 2, f);
        // Preset to a value no case produces, so a call that leaves the output alone can be told
        // from one that stores 0. That happens on failures and also on some successes, such as
        // 16-bit, kind 1, 24 bits.
        int32_t shift = 99;
        EXPECT_EQ(GetAttrib16(b.get(), k.kind, k.bits, &shift), k.result) << k.bpp << " " << k.kind << " " << k.bits;
        EXPECT_EQ(shift, k.shift) << k.bpp << " " << k.kind << " " << k.bits;
    }
}

}  // namespace

/* Progress: the context's row tracker, the stand-alone stage tracker and the
   sample-shift query. Percentages advance in exact integer steps: range /
   units whole percent per unit plus a carried remainder of range mod units. */
#define ZZV_MODULE "imgproc"
#include "zzv_internal.h"

#include "imgproc_internal.h"

namespace {

/* Reads the installed callback into the block; 1 when one is installed. */
bool TakeCallback(StatusBlock *s) {
    void *user = s->UserData;
    s->Callback = KrnGetStatusCallback(&user);
    s->UserData = user;
    s->LastResult = 1;
    return s->Callback != nullptr;
}

/* Sets up the arithmetic for `units` units over start ... start + range and
   reports start. units is non-zero. */
int32_t StartTracker(StatusBlock *s, uint32_t start, uint32_t range, uint32_t units) {
    s->Percent = start;
    s->Fraction = 0;
    s->WholeStep = range / units;
    s->FractionStep = range % units;
    s->Denominator = units;
    int32_t r = s->Callback(static_cast<int32_t>(start), s->UserData);
    if (r != 1) {
        s->LastResult = r;
        return r;
    }
    return 1;
}

/* Nothing to track: no callback, so later steps report nothing. */
int32_t NoTracker(StatusBlock *s) {
    s->Callback = nullptr;
    s->LastResult = 1;
    return 1;
}

/* units in 64 bits: a rectangle of INT_MIN ... INT_MAX spans 2^32 - 1 rows,
   which the unsigned 32-bit denominator still holds. */
int32_t InitContextStatus(ImageProcessContext *context, int32_t start, int32_t end, int64_t units) {
    if (!context) return ZZV_ERR_PARAMETER;
    /* A range that runs backwards has no whole-percent steps to take. */
    if (end < start) return ZZV_ERR_PARAMETER;
    /* An empty height (an Init that returned 2) has no rows to count. */
    if (units <= 0) return NoTracker(&context->Status);
    if (!TakeCallback(&context->Status)) return 1;
    return StartTracker(&context->Status, static_cast<uint32_t>(start),
                        static_cast<uint32_t>(end) - static_cast<uint32_t>(start), static_cast<uint32_t>(units));
}

int64_t RegionHeight(const ImageProcessContext *context) {
    RECT bounds{0, 0, 0, 0};
    DisGetBitmapRgnBounds(context->Bitmap, nullptr, &bounds);
    return int64_t{bounds.bottom} - bounds.top;
}

}  // namespace

namespace zzv {

int32_t StatusAdvance(StatusBlock *s, uint32_t units) {
    if (!s->Callback) return 1;
    if (units == 0) return 1;
    /* 64-bit sums: many units at once cannot wrap the accumulators. */
    uint64_t percent = s->Percent + static_cast<uint64_t>(s->WholeStep) * units;
    uint64_t fraction = s->Fraction + static_cast<uint64_t>(s->FractionStep) * units;
    bool call = s->WholeStep != 0;
    if (s->Denominator != 0 && fraction >= s->Denominator) {
        percent += fraction / s->Denominator;
        fraction %= s->Denominator;
        call = true;
    }
    s->Percent = static_cast<uint32_t>(percent);
    s->Fraction = static_cast<uint32_t>(fraction);
    if (!call) return 1;
    int32_t r = s->Callback(static_cast<int32_t>(s->Percent), s->UserData);
    s->LastResult = r;
    return r != 1 ? r : 1;
}

}  // namespace zzv

ZZV_API(int32_t) V_ImageProcessInitStatusExt(ImageProcessContext *context, int32_t start, int32_t end) {
    if (!context) return ZZV_ERR_PARAMETER;
    return InitContextStatus(context, start, end, int64_t{context->ClipRect.bottom} - context->ClipRect.top);
}

ZZV_API(int32_t) V_ImageProcessInitStatus(ImageProcessContext *context) {
    return V_ImageProcessInitStatusExt(context, 0, 100);
}

ZZV_API(int32_t) V_ImageProcessInitStatusRgnExt(ImageProcessContext *context, int32_t start, int32_t end) {
    if (!context) return ZZV_ERR_PARAMETER;
    return InitContextStatus(context, start, end, RegionHeight(context));
}

ZZV_API(int32_t) V_ImageProcessInitStatusRgn(ImageProcessContext *context) {
    return V_ImageProcessInitStatusRgnExt(context, 0, 100);
}

ZZV_API(int32_t) V_ImageProcessInitStatusRctExt(ImageProcessContext *context, int32_t start, int32_t end,
                                                const RECT *rect) {
    if (!context || !rect) return ZZV_ERR_PARAMETER;
    return InitContextStatus(context, start, end, int64_t{rect->bottom} - rect->top);
}

ZZV_API(int32_t) V_ImageProcessInitStatusRct(ImageProcessContext *context, const RECT *rect) {
    if (!rect) return ZZV_ERR_PARAMETER;
    return V_ImageProcessInitStatusRctExt(context, 0, 100, rect);
}

ZZV_API(int32_t) V_ImageProcessUpdateStatus(ImageProcessContext *context) {
    if (!context) return ZZV_ERR_PARAMETER;
    return zzv::StatusAdvance(&context->Status, 1);
}

ZZV_API(int32_t) SBK_IncStatus(ImageProcessContext *context, int32_t units) {
    if (!context) return ZZV_ERR_PARAMETER;
    /* No callback, or no units: nothing moves and the last result stands. */
    if (!context->Status.Callback || units <= 0) return context->Status.LastResult;
    zzv::StatusAdvance(&context->Status, static_cast<uint32_t>(units));
    return context->Status.LastResult;
}

ZZV_API(int32_t) V_InitStatusStep(StatusBlock *record, int32_t steps) {
    if (!record || steps <= 0) return ZZV_ERR_PARAMETER;
    if (TakeCallback(record)) {
        int32_t r = StartTracker(record, 0, 100, static_cast<uint32_t>(steps));
        if (r != 1) return r;
    }
    /* The stages run with the caller's callback suspended. */
    KrnSwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
    return 1;
}

ZZV_API(int32_t) V_InitStatus(StatusBlock *record) { return V_InitStatusStep(record, 100); }

ZZV_API(int32_t) V_UpdateStatus(StatusBlock *record, int32_t value) {
    if (!record) return ZZV_ERR_PARAMETER;
    if (!record->Callback) return 1;
    /* Completion beyond 100 % is 100 %; going backwards advances nothing. */
    if (value > 100) value = 100;
    uint32_t units = 0;
    if (value > 0 && static_cast<uint32_t>(value) > record->Percent)
        units = static_cast<uint32_t>(
            (static_cast<uint64_t>(static_cast<uint32_t>(value) - record->Percent) * record->Denominator) / 100u);
    KrnSwapStatusCallback(record->Callback, record->UserData, nullptr, nullptr);
    int32_t r = zzv::StatusAdvance(record, units);
    if (r != 1) return r;
    if (value < 100) KrnSwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
    return 1;
}

ZZV_API(int32_t) GetAttrib16(const BitmapHandle *bitmap, int32_t kind, int32_t bits, int32_t *shift) {
    if (kind == 1) {
        if (bits == 8) {
            if (!shift) return ZZV_ERR_PARAMETER;
            *shift = 0;
        } else if (bits == 16) {
            if (!bitmap) return ZZV_ERR_INVALID_BITMAP;
            if (!shift) return ZZV_ERR_PARAMETER;
            if (bitmap->BitsPerPixel == 12)
                *shift = 4;
            else if (bitmap->BitsPerPixel == 16)
                *shift = 8;
            else
                return ZZV_ERR_PARAMETER;
        }
        return 1;
    }
    if (kind == 3) {
        if (bits != 8 && bits != 16) return ZZV_ERR_PARAMETER;
        if (!shift) return ZZV_ERR_PARAMETER;
        *shift = bits == 8 ? 0 : 8;
        return 1;
    }
    return 1;
}

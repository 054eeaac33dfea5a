/* Stand-in for the few Windows calls the library makes: MulDiv, rectangle
   helpers, regions, global memory and simple line drawing on a bitmap's
   device context. They live in the kernel library as flat W32_* exports; the
   inline wrappers below give the library the Windows names with C++
   linkage, so they never collide with a real Windows import. */
#ifndef ZZV_PLATFORM_WIN32_H
#define ZZV_PLATFORM_WIN32_H

#include <stdint.h>

#include "rudari.h"

ZZV_BEGIN_DECLS

#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5
#define W32_NULLREGION 1
#define W32_SIMPLEREGION 2
#define W32_COMPLEXREGION 3
#define W32_REGION_ERROR 0
#define W32_BLACK_PEN 7

ZZV_API(int32_t) W32_MulDiv(int32_t number, int32_t numerator, int32_t denominator);
ZZV_API(int32_t) W32_SetRect(RECT *rect, int32_t left, int32_t top, int32_t right, int32_t bottom);
ZZV_API(int32_t) W32_PtInRect(const RECT *rect, POINT point);
ZZV_API(int32_t) W32_InflateRect(RECT *rect, int32_t dx, int32_t dy);
/* Drawing works in stored bitmap coordinates (orientation ignored), clipped
   to the bitmap, regardless of its region; colour rules in
   platform/win32/w32_draw.cpp. FrameRect paints the one-pixel border inside
   the rectangle. */
ZZV_API(int32_t) W32_FrameRect(HDC dc, const RECT *rect, HBRUSH brush);
ZZV_API(int32_t) W32_CombineRgn(HRGN destination, HRGN a, HRGN b, int32_t mode);
ZZV_API(int32_t) W32_OffsetRgn(HRGN region, int32_t dx, int32_t dy);
ZZV_API(int32_t) W32_GetRgnBox(HRGN region, RECT *rect);
/* Paints the region pixels that have a pixel outside the region within
   `width` columns or `height` rows (the inner frame). */
ZZV_API(int32_t) W32_FrameRgn(HDC dc, HRGN region, HBRUSH brush, int32_t width, int32_t height);
ZZV_API(HGDIOBJ) W32_SelectObject(HDC dc, HGDIOBJ object);
/* 0 white brush, 4 black brush, 6 white pen, 7 black pen (the default pen
   of a device context); deleting them is accepted and does nothing. */
ZZV_API(HGDIOBJ) W32_GetStockObject(int32_t which);
ZZV_API(int32_t) W32_MoveToEx(HDC dc, int32_t x, int32_t y, POINT *previous);
/* Draws from the current position to (x, y) without the end point (a
   Bresenham line for width 1; width 2 adds the pixel below x-major and to
   the right of y-major lines) and moves the position there. */
ZZV_API(int32_t) W32_LineTo(HDC dc, int32_t x, int32_t y);
ZZV_API(void *) W32_GlobalLock(HGLOBAL handle);
ZZV_API(int32_t) W32_GlobalUnlock(HGLOBAL handle);

/* Region internals shared with the display library. A region is a set of
   pixels kept as sorted runs per row. */
/* A new region from runs: rows top ... top + rowCount - 1, rowRuns[i] entries
   (pairs) of row i stored consecutively in runs. */
ZZV_API(HRGN) W32_CreateRgnFromRuns(int32_t top, int32_t rowCount, const uint32_t *rowEntryCounts, const int32_t *runs);
/* Entries (two per run) of `row`; runs may be null to count only. */
ZZV_API(int32_t) W32_GetRgnRow(HRGN region, int32_t row, uint32_t *runs, uint32_t *count);
ZZV_API(int32_t) W32_GetRgnMaxRowEntries(HRGN region, uint32_t *count);
ZZV_API(int32_t) W32_GetRgnArea(HRGN region, uint32_t *area);
ZZV_API(int32_t) W32_PtInRgn(HRGN region, int32_t x, int32_t y);
/* Copy of a region (null on failure). */
ZZV_API(HRGN) W32_CopyRgn(HRGN region);
/* As W32_CopyRgn, but not counted by the fault-injection hook: for region
   storage that must not fail under injected faults (putting a saved region
   back on its bitmap). */
ZZV_API(HRGN) W32_CopyRgnUncounted(HRGN region);
/* Intersects with (0, 0, width, height). */
ZZV_API(int32_t) W32_ClipRgn(HRGN region, int32_t width, int32_t height);
/* The bitmap's region slot (KrnRegion): Get returns the object (not a copy),
   Set stores one (the bitmap takes ownership; null clears, freeing the old). */
ZZV_API(HRGN) W32_GetBitmapRgn(const BitmapHandle *bitmap);
ZZV_API(int32_t) W32_SetBitmapRgn(BitmapHandle *bitmap, HRGN region);

ZZV_END_DECLS

#ifdef __cplusplus
inline int32_t MulDiv(int32_t a, int32_t b, int32_t c) { return W32_MulDiv(a, b, c); }
inline int32_t SetRect(RECT *r, int32_t l, int32_t t, int32_t rt, int32_t b) { return W32_SetRect(r, l, t, rt, b); }
inline int32_t PtInRect(const RECT *r, POINT p) { return W32_PtInRect(r, p); }
inline int32_t InflateRect(RECT *r, int32_t dx, int32_t dy) { return W32_InflateRect(r, dx, dy); }
inline int32_t FrameRect(HDC dc, const RECT *r, HBRUSH b) { return W32_FrameRect(dc, r, b); }
inline int32_t CombineRgn(HRGN d, HRGN a, HRGN b, int32_t m) { return W32_CombineRgn(d, a, b, m); }
inline int32_t OffsetRgn(HRGN r, int32_t dx, int32_t dy) { return W32_OffsetRgn(r, dx, dy); }
inline int32_t GetRgnBox(HRGN r, RECT *rc) { return W32_GetRgnBox(r, rc); }
inline int32_t FrameRgn(HDC dc, HRGN r, HBRUSH b, int32_t w, int32_t h) { return W32_FrameRgn(dc, r, b, w, h); }
inline HGDIOBJ SelectObject(HDC dc, HGDIOBJ o) { return W32_SelectObject(dc, o); }
inline HGDIOBJ GetStockObject(int32_t i) { return W32_GetStockObject(i); }
inline int32_t MoveToEx(HDC dc, int32_t x, int32_t y, POINT *p) { return W32_MoveToEx(dc, x, y, p); }
inline int32_t LineTo(HDC dc, int32_t x, int32_t y) { return W32_LineTo(dc, x, y); }
inline void *GlobalLock(HGLOBAL h) { return W32_GlobalLock(h); }
inline int32_t GlobalUnlock(HGLOBAL h) { return W32_GlobalUnlock(h); }
#endif

#endif

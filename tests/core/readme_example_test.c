/* The caller example of README.md (kept identical to it by readme_sync). */
#include <stdio.h>
#include <string.h>

#include "rudari.h"
#include "zuzivozod/bitmap.h"
#include "zuzivozod/filters.h"

int main(void) {
    BitmapHandle bitmap;
    uint8_t rows[4][6] = {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 90, 90, 0, 0}, {0, 0, 90, 90, 0, 0}};
    uint8_t back[6] = {0};
    int32_t y, r;

    /* A 6 x 4 8-bit gray bitmap: current descriptor size, no memory flags,
       colour order 2 (gray), no palette, top-left orientation. */
    memset(&bitmap, 0, sizeof bitmap);
    if (KrnCreateBitmap(&bitmap, ZZV_BITMAP_SIZE, 0, 6, 4, 8, ZZV_ORDER_GRAY, NULL, 1, 0, NULL) != ZZV_SUCCESS) {
        fprintf(stderr, "KrnCreateBitmap failed\n");
        return 1;
    }
    /* Rows go in and out in their stored layout; the result is the byte count. */
    for (y = 0; y < 4; ++y) KrnPutBitmapRow(&bitmap, rows[y], y, sizeof rows[y]);

    /* A 3 x 3 box mean, in place; 1 is success, anything else a result code. */
    r = V_IntAverageFilterBitmap(&bitmap, 3);
    if (r != ZZV_SUCCESS || KrnGetBitmapRow(&bitmap, back, 1, sizeof back) <= 0) {
        fprintf(stderr, "average filter failed: %d\n", r);
        KrnFreeBitmap(&bitmap);
        return 1;
    }
    /* Row 1 sees a third of the square's rows: 0 10 20 20 10 0. */
    printf("row 1: %d %d %d %d %d %d\n", back[0], back[1], back[2], back[3], back[4], back[5]);
    KrnFreeBitmap(&bitmap);
    return back[2] == 20 && back[1] == 10 ? 0 : 1;
}

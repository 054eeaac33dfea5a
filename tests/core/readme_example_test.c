/* The caller example of README.md (kept identical to it by readme_sync). */
#include <stdio.h>
#include <string.h>

#include "rudari.h"
#include "zuzivozod/bitmap.h"

int main(void) {
    BitmapHandle bitmap;
    uint8_t row[6] = {10, 20, 30, 40, 50, 60};
    uint8_t back[6] = {0};

    /* A 6 x 4 8-bit gray bitmap: current descriptor size, no memory flags,
       colour order 2 (gray), no palette, top-left orientation. */
    memset(&bitmap, 0, sizeof bitmap);
    if (KrnCreateBitmap(&bitmap, ZZV_BITMAP_SIZE, 0, 6, 4, 8, ZZV_ORDER_GRAY, NULL, 1, 0, NULL) != ZZV_SUCCESS) {
        fprintf(stderr, "KrnCreateBitmap failed\n");
        return 1;
    }
    /* Rows go in and out in their stored layout; the result is the byte count. */
    if (KrnPutBitmapRow(&bitmap, row, 2, sizeof row) <= 0 || KrnGetBitmapRow(&bitmap, back, 2, sizeof back) <= 0 ||
        memcmp(row, back, sizeof row) != 0) {
        fprintf(stderr, "row 2 did not read back\n");
        KrnFreeBitmap(&bitmap);
        return 1;
    }
    printf("row 2: %d %d %d %d %d %d\n", back[0], back[1], back[2], back[3], back[4], back[5]);
    KrnFreeBitmap(&bitmap);
    return 0;
}

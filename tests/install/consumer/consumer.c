/* Creates a bitmap through the installed kernel library, reads a row back
   and calls the library's load hook. */
#include <stdio.h>
#include <string.h>

#include "rudari.h"
#include "vovero.h"
#include "zuzivozod/imgproc.h"

int main(void) {
    BitmapHandle b;
    uint8_t row[4] = {1, 2, 3, 4}, back[4] = {0};
    memset(&b, 0, sizeof b);
    if (KrnCreateBitmap(&b, ZZV_BITMAP_SIZE, 0, 4, 2, 8, ZZV_ORDER_GRAY, NULL, 1, 0, NULL) != ZZV_SUCCESS) return 1;
    if (KrnPutBitmapRow(&b, row, 1, 4) <= 0 || KrnGetBitmapRow(&b, back, 1, 4) <= 0) return 2;
    if (memcmp(row, back, 4) != 0) return 3;
    if (DisBitmapHasRgn(&b)) return 4;
    KrnFreeBitmap(&b);
    if (JNI_OnLoad(NULL, NULL) != 0x10002) return 5;
    puts("consumer ok");
    return 0;
}

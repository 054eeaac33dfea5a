/* Load entry points. */
#define ZZV_MODULE "imgproc"
#include "zzv_internal.h"

/* A Java runtime loading the library directly sees JNI 1.2. */
ZZV_API(int32_t) JNI_OnLoad(void *vm, void *reserved) {
    (void)vm;
    (void)reserved;
    return 0x10002;
}

/* Registers this library with the kernel, which answers for it. */
ZZV_API(int32_t) VOXA_Load(void) { return KrnRegisterModule(reinterpret_cast<void *>(&VOXA_Load)); }

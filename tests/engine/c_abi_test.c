/* A plain C caller of the shared library: the header must compile as C and
 * the record must have the natural C layout the documentation promises. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "krx.h"

#define CHECK(cond)                                                    \
    do {                                                               \
        if (!(cond)) {                                                 \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                                  \
        }                                                              \
    } while (0)

int main(void) {
    KrxHeaderInfo info;
    CHECK(offsetof(KrxHeaderInfo, Name1) == 7);
    CHECK(offsetof(KrxHeaderInfo, Comment) == 7 + 3 * 256);
    CHECK(offsetof(KrxHeaderInfo, OldCrc) == 2824);
    CHECK(offsetof(KrxHeaderInfo, BlockSize) == 2828);
    CHECK(offsetof(KrxHeaderInfo, BlockCount) == 2832);
    CHECK(offsetof(KrxHeaderInfo, HasPassword) == 2836);
    CHECK(KRX_StringCrc("123456789") == 0xCBF43926u);
    CHECK(strcmp(KRX_ErrorText(KRX_WRONG_PASSWORD), "Wrong password!") == 0);
    CHECK(KRX_ReadHead("/nonexistent/patch.krx", &info) == 0);
    puts("C caller: ok");
    return 0;
}

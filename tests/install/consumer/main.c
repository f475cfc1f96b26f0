/* A program of a user of the installed engine: it makes a patch, reads its
 * header through the growable record, applies it, and prints the creator
 * text, which carries the engine's version. */
#include <stdio.h>
#include <string.h>

#include <krx.h>

static int WriteText(const char* path, const char* text) {
    FILE* file = fopen(path, "wb");
    if (file == NULL) return 0;
    const int ok = fputs(text, file) >= 0;
    return fclose(file) == 0 && ok;
}

int main(void) {
    const char* next = "hello, patched world\n";
    if (!WriteText("old.txt", "hello world\n") || !WriteText("new.txt", next)) return 1;

    KrxMakeOptions options;
    memset(&options, 0, sizeof options);
    options.StructSize = sizeof options;
    options.Label = "installed";
    if (KRX_MakePatch("old.txt", "new.txt", "fix.krx", &options) != KRX_MAKE_OK) return 2;

    KrxPatchInfo info;
    memset(&info, 0, sizeof info);
    info.StructSize = sizeof info;
    if (KRX_ReadPatchInfo("fix.krx", &info) != 1 || info.NewSize != strlen(next)) return 3;
    if (KRX_PatchFile("fix.krx", "old.txt", "out.txt") != KRX_OK) return 4;
    if (KRX_FileCrc("out.txt") != info.NewCrc) return 5;

    printf("%s\n", info.CreatorText);
    return 0;
}

#include "file_names.h"
#include "payload.h"
#include "phases.h"

// Every row is walked, dropped ones too: deleting a copy that was never made
// fails silently, and that costs less than tracking which rows made one.
void RemovePatchedCopies(const char*, const char* WorkDir) {
    for (const PayloadFile& row : TargetFiles) {
        PathBuffer copy;
        if (PatchedCopyPath(copy, WorkDir, row.name)) DosDelete(copy);
    }
}

// The platform's side of a batch of durable writes: the engine's CommitBatch,
// which every AtomicFile and StagedFile of the process joins while it is open,
// with its errno values in OS/2's terms.
#include <cerrno>
#include <memory>

#include "atomic_file.h"
#include "errors.h"
#include "os2.h"

namespace {

std::unique_ptr<krx::CommitBatch>& Batch() {
    static std::unique_ptr<krx::CommitBatch> batch;
    return batch;
}

}  // namespace

extern "C" APIRET DosBeginWriteBatch(void) {
    if (Batch()) return ERROR_INVALID_PARAMETER;
    Batch() = std::make_unique<krx::CommitBatch>();
    return NO_ERROR;
}

extern "C" APIRET DosPublishWriteBatch(ULONG fStopAtFailure) {
    if (!Batch()) return ERROR_INVALID_PARAMETER;
    const int error = Batch()->Publish(fStopAtFailure != 0);
    if (error == 0) return NO_ERROR;
    return platform::FromErrno(error, ERROR_PATH_NOT_FOUND);
}

extern "C" APIRET DosQueryWriteResult(PCSZ pszFile) {
    if (!Batch()) return ERROR_INVALID_PARAMETER;
    const int error = Batch()->ErrorFor(pszFile);
    if (error == 0) return NO_ERROR;
    if (error == ENOENT) return ERROR_FILE_NOT_FOUND;
    return platform::FromErrno(error, ERROR_PATH_NOT_FOUND);
}

extern "C" APIRET DosEndWriteBatch(void) {
    Batch().reset();
    return NO_ERROR;
}

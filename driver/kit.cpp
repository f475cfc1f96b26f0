/*
 * Builds a run's rows from the product's file lists, stops its logging at its end, and drops rows.
 */
#include "kit.h"

#include <algorithm>

#include "log.h"
#include "paths.h"

namespace {

std::vector<PayloadFile> Rows(const std::vector<product::File>& files) {
    std::vector<PayloadFile> rows(files.size());
    for (std::size_t row = 0; row < rows.size(); ++row) {
        // The row borrows the product's name and File, so the product must outlive the rows.
        rows[row] = {files[row].id, files[row].name.c_str(), &files[row]};
    }
    return rows;
}

}  // namespace

KitRun::KitRun(const product::Product& product)
    : Product(product),
      TargetFiles(Rows(product.targets)),
      ScriptFiles(Rows(product.scripts)),
      TargetDone(product.targets.size(), 0) {}

KitRun::~KitRun() {
    StopLog(*this);
}

void KitRun::DropTarget(std::size_t row) {
    TargetFiles[row].id = 0;
    TargetFiles[row].dropped = true;
    // A copy path too long to format is not deleted.
    PathBuffer copy;
    if (FormatPath(copy, "%s/%s", WorkDir, TargetFiles[row].name)) DosDelete(copy);
}

#include "kit.h"

#include <algorithm>

#include "log.h"
#include "paths.h"

const char* const KitName = "Trevik15.1";
const char* const KitLevel = "1";

KitRun::KitRun() {
    std::copy(std::begin(::TargetFiles), std::end(::TargetFiles), TargetFiles);
}

KitRun::~KitRun() {
    StopLog(*this);
}

void KitRun::DropTarget(int row) {
    TargetFiles[row].id = 0;
    PathBuffer copy;
    if (FormatPath(copy, "%s/%s", WorkDir, TargetFiles[row].name)) DosDelete(copy);
}

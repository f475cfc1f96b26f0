// The names the phases derive from a row of the file tables. Each composes
// into a path buffer and returns false, with the buffer empty, when the path
// would not fit; the entry point refuses an installation directory for which
// that could happen (MaxInstallDirLength), so in a run they always fit.
#pragma once

#include <cstddef>
#include <string>

#include "kit.h"

// The file name less its extension: "VTRLMD00" for "VTRLMD00.DLL".
std::string BaseName(const char* name);

// "<WorkDir>/PATCHED/<base>.PAT": the exported patch of a row.
bool PatchFilePath(PathBuffer& out, const char* workDir, const char* name);

// "<WorkDir>/PATCHED/<name>": a row's updated file, or an exported script.
bool PatchedCopyPath(PathBuffer& out, const char* workDir, const char* name);

// "<dir>/<name>": a row's file in InstallDir or WorkDir.
bool FileInDirPath(PathBuffer& out, const char* dir, const char* name);

// The longest InstallDir for which every path the kit derives from it fits
// in a path buffer.
std::size_t MaxInstallDirLength();

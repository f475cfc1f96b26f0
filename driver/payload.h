// The kit's own payload: the resources that its executable, the run's
// KitModule, carries, and the words for a patch of it that cannot be read.
#pragma once

#include <cstdint>
#include <optional>

#include "os2.h"
#include "product.h"

// The product the kit carries, read and proven by its checksum; empty when
// it is missing or damaged.
std::optional<product::Product> LoadProduct(HMODULE kit);

// Writes the resource of kit with the given id to path. 1 when written. 0 with
// *notFound = 1 when the kit carries no such resource (nothing printed); 0
// with *notFound = 0 when it could not be read or written (reported). A copy
// that serves this run alone need not survive a crash (durable false).
int ExportResource(HMODULE kit, std::int32_t id, const char* path, std::int32_t* notFound,
                   bool durable = true);

// As ExportResource for a patch: one the kit carries in the compact form is
// written as the KRX file it stands for, expanded against the installed
// file. Where that file is missing or of another revision, the KRX header
// and texts alone are written: the version check then finds what it finds
// with the whole patch ("file not processed", or the wrong revision), and a
// patch of that file is never applied. A patch that makes its file from
// nothing (installed null) is expanded against an empty file. The file is
// not made to survive a crash: every run exports the patches anew before it
// reads one.
int ExportPatch(HMODULE kit, std::int32_t id, const char* path, const char* installed,
                std::int32_t* notFound);

// A text for a patch header that could not be read. The header reader keeps
// no status of its own, so the engine's last error text would describe some
// earlier apply; these are the engine's texts for the same three conditions:
// "Can't open KRX file!" for 0, "Invalid KRX file!" for -1, "KRX file
// version mismatch!" for -2.
const char* HeaderErrorText(std::int16_t readStatus);

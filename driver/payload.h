// The kit's own payload: the resources that its executable carries.
#pragma once

#include <cstdint>

// Writes the resource with the given id to path. 1 when written. 0 with
// *notFound = 1 when the kit carries no such resource (nothing printed); 0
// with *notFound = 0 when it could not be read or written (reported).
int ExportResource(std::int32_t id, const char* path, std::int32_t* notFound);

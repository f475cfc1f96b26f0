// A C stdio stream owned by RAII, shared by the driver, the platform and the
// tools.
#pragma once

#include <cstdio>
#include <memory>

struct StdioCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using StdioFile = std::unique_ptr<std::FILE, StdioCloser>;

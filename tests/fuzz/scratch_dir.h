// The engine and the store reader work on paths, so a fuzz target lays each
// input out as files. They live in one private directory per process, made
// on first use and removed at exit, so that parallel runs do not meet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace fuzz {

using Bytes = std::span<const std::uint8_t>;

class ScratchDir {
  public:
    // The process's directory.
    static const ScratchDir& Get();

    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // The path of a file in the directory, as the C interfaces take it.
    std::string operator/(const char* name) const { return (path_ / name).string(); }

  private:
    ScratchDir();
    std::filesystem::path path_;
};

// Replaces the file's contents with bytes; aborts when it cannot, since a
// target that silently fed stale files would fuzz nothing.
void WriteFile(const std::string& path, Bytes bytes);

// The whole file; empty when it cannot be read.
std::vector<std::uint8_t> ReadFile(const std::string& path);

// Removes the file if it is there, so that no input sees what an earlier one left.
void RemoveFile(const std::string& path);

}  // namespace fuzz

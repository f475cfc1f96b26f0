// Where the tools' outputs go. An existing file is replaced only when the
// user said so (-f/--force), as with gzip or zstd. "-" names a stream, and
// since the engine reads and writes files by name, a stream is carried
// through a file in a private temporary directory: standard input is saved
// there first, an output written there and then copied to standard output.
// Binary output is not sent to a terminal unless forced.
#pragma once

#include <string>

namespace cli {

inline constexpr const char* kStream = "-";

// Why path may not be written, or "" when it may: anything already there
// (a dangling symbolic link too) needs force.
std::string RefusalToReplace(const std::string& path, bool force);

// Why binary data may not go to standard output, or "" when it may.
std::string RefusalToWriteTerminal(bool force);

// A fresh directory of mode 0700 under $TMPDIR (else /tmp), removed with
// everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // 0, or the errno of the failed creation.
    int error() const { return error_; }
    // A path inside the directory.
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
    int error_ = 0;
};

// Saves all of standard input as a new file at path. 0 or an errno value.
int SaveStdin(const std::string& path);

// Copies the file at path to standard output. 0 or an errno value.
int CopyToStdout(const std::string& path);

}  // namespace cli

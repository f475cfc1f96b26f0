// A child process that maps a file, as a running program maps its modules,
// and can later tell whether it still sees the bytes it saw at first.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

class MappingChild {
  public:
    // Forks; the child maps path and waits. Returns once the mapping exists.
    explicit MappingChild(const std::string& path);
    ~MappingChild();
    MappingChild(const MappingChild&) = delete;
    MappingChild& operator=(const MappingChild&) = delete;

    // Asks the child to compare its mapping with the bytes it first read and
    // to exit; true when they were equal and the child ran to its end.
    bool StillSeesOriginal();

    // Ends the child without a check.
    void Stop();

    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int command_ = -1;  // parent writes here; closing it tells the child to check
};

// Child processes that map files as a hostile user would: each maps a page
// of the files at paths, one after the other and round again, until it has
// made mappingsEach mappings (no two in a row of one file, so none merge),
// then takes user as its real and effective user and waits to be ended.
class MappingCrowd {
  public:
    MappingCrowd(const std::vector<std::string>& paths, int children, int mappingsEach, uid_t user);
    ~MappingCrowd();
    MappingCrowd(const MappingCrowd&) = delete;
    MappingCrowd& operator=(const MappingCrowd&) = delete;

    // Whether every child made all its mappings and took the user.
    bool ready() const { return ready_; }
    const std::vector<pid_t>& children() const { return children_; }

  private:
    std::vector<pid_t> children_;
    bool ready_ = true;
};

// count names for one file, made in a directory nested under the directory
// under (made when missing) deep enough that every path is about length
// characters long (less than PATH_MAX): the file at the first path, hard
// links to it at the others. Nothing when they could not be made.
std::vector<std::string> LongPaths(const std::string& under, std::size_t length, int count);

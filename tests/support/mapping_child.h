// A child process that maps a file, as a running program maps its modules,
// and can later tell whether it still sees the bytes it saw at first.
#pragma once

#include <sys/types.h>
#include <string>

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

  private:
    pid_t pid_ = -1;
    int command_ = -1;  // parent writes here; closing it tells the child to check
};

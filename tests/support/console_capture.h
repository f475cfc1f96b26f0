// Catches what the code under test writes to standard output, by pointing
// file descriptor 1 at a file for the capture's lifetime.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "scratch_dir.h"

class ConsoleCapture {
  public:
    ConsoleCapture() : file_(dir_ / "console") {
        std::fflush(stdout);
        saved_ = dup(1);
        std::FILE* f = std::fopen(file_.c_str(), "w");
        dup2(fileno(f), 1);
        std::fclose(f);
    }
    ~ConsoleCapture() { Restore(); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // Everything written so far.
    std::string Text() {
        std::fflush(stdout);
        return ReadAll(file_);
    }

  private:
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
    }
    ScratchDir dir_;
    std::string file_;
    int saved_ = -1;
};

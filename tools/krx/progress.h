// A percentage on standard error for long runs of krx apply and krx diff.
// Nothing is drawn when standard error is not a terminal (a log or a pipe
// would fill with carriage returns), when the user asked for quiet, or while
// the run is still short: it only appears once a run has taken a moment.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace krxtool {

class TerminalProgress {
  public:
    TerminalProgress(std::string_view label, bool quiet);
    ~TerminalProgress() { Finish(); }
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    void Update(std::uint64_t done, std::uint64_t total);
    // Wipes the line, so that what is printed next starts on a clean line.
    void Finish();

  private:
    using Clock = std::chrono::steady_clock;
    std::string label_;
    bool enabled_;
    bool drawn_ = false;
    int lastPercent_ = -1;
    Clock::time_point start_ = Clock::now();
};

}  // namespace krxtool

#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace krxtool {
namespace {

// Short runs finish before a percentage would be readable.
constexpr auto kQuietStart = std::chrono::milliseconds(500);

}  // namespace

TerminalProgress::TerminalProgress(std::string_view label, bool quiet)
    : label_(label), enabled_(!quiet && isatty(STDERR_FILENO) == 1) {}

void TerminalProgress::Update(std::uint64_t done, std::uint64_t total) {
    if (!enabled_ || Clock::now() - start_ < kQuietStart) return;
    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    std::fprintf(stderr, "\r%s %3d%%", label_.c_str(), percent);
    std::fflush(stderr);
    drawn_ = true;
}

void TerminalProgress::Finish() {
    if (!drawn_) return;
    // Overwrite the label and the percentage with blanks, then return.
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size() + 5), "");
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace krxtool

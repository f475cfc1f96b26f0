#include "log.h"

#include <cstdio>
#include <string>

#include "kit_files.h"
#include "paths.h"

namespace {

KitRun* Logging = nullptr;  // the run whose log takes the texts

// Day first, and hundredths after a colon: "05-11-1996 14:03:07:42".
std::string TimeStamp() {
    DATETIME now{};
    DosGetDateTime(&now);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02ld-%02ld-%02ld %02ld:%02ld:%02ld:%02ld", long{now.day},
                  long{now.month}, long{now.year}, long{now.hours}, long{now.minutes},
                  long{now.seconds}, long{now.hundredths});
    return stamp;
}

// The log is opened and closed for every text, so that each text is in the
// file once LogPrintf returns, whatever ends the process afterwards, and a
// log that is replaced, removed or made read-only in the middle of a run is
// judged afresh: a text reaches only a file that is the kit's own log now.
void AppendToLog(const std::string& text) {
    if (Logging == nullptr) return;
    const StdioFile log = OpenForAppend(Logging->LogPath);
    if (!log) return;
    if (!Logging->LogHeaderWritten) {
        Logging->LogHeaderWritten = true;
        std::fprintf(log.get(), "\nTrevik %s processing started at %s\n\n",
                     Logging->Product.kit.c_str(), TimeStamp().c_str());
    }
    std::fwrite(text.data(), 1, text.size(), log.get());
}

}  // namespace

std::string FormatTextV(const char* format, std::va_list args) {
    std::va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

std::string FormatText(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string text = FormatTextV(format, args);
    va_end(args);
    return text;
}

void StartLog(KitRun& run) {
    run.LogHeaderWritten = false;
    Logging = &run;
}

void StopLog(const KitRun& run) {
    if (Logging == &run) Logging = nullptr;
}

int LogPrintf(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const std::string text = FormatTextV(format, args);
    va_end(args);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    AppendToLog(text);
    return static_cast<int>(text.size());
}

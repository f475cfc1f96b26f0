#include "log.h"

#include <cstdio>
#include <memory>
#include <string>

#include "stdio_file.h"
#include "text_format.h"

PathBuffer LogPath = {};
int LogHeaderWritten = 0;

namespace {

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

// The log stays open from the first text that reaches it (a run prints some
// hundred and fifty, and an open and a close for each cost more than the
// writing); each text is flushed at once, so it is in the file by the time
// LogPrintf returns, whatever ends the process afterwards. A log that cannot
// be opened is tried again with the next text, and a new LogPath opens its
// own file.
std::FILE* OpenLog() {
    static std::string openPath;
    static StdioFile log;
    if (!log || openPath != LogPath) {
        log = OpenForAppend(LogPath);
        openPath = log ? LogPath : "";
    }
    return log.get();
}

void AppendToLog(const std::string& text) {
    std::FILE* const log = OpenLog();
    if (log == nullptr) return;
    if (LogHeaderWritten == 0) {
        LogHeaderWritten = 1;
        std::fprintf(log, "\nTrevik %s processing started at %s\n\n", KitName, TimeStamp().c_str());
    }
    std::fwrite(text.data(), 1, text.size(), log);
    std::fflush(log);
}

struct Held {
    bool active = false;
    std::string texts;
};

Held& HeldTexts() {
    static Held held;
    return held;
}

}  // namespace

void HoldLog(bool hold) {
    HeldTexts().active = hold;
}

std::string TakeHeldLog() {
    std::string texts;
    texts.swap(HeldTexts().texts);
    return texts;
}

int LogPrintf(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const std::string text = FormatTextV(format, args);
    va_end(args);
    if (HeldTexts().active) {
        HeldTexts().texts += text;
        return static_cast<int>(text.size());
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    AppendToLog(text);
    return static_cast<int>(text.size());
}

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

// The log is opened and closed for every text, so each text is on disk by
// the time LogPrintf returns, whatever ends the process afterwards.
void AppendToLog(const std::string& text) {
    const StdioFile log = OpenForAppend(LogPath);
    if (!log) return;
    if (LogHeaderWritten == 0) {
        LogHeaderWritten = 1;
        std::fprintf(log.get(), "\nTrevik %s processing started at %s\n\n", KitName,
                     TimeStamp().c_str());
    }
    std::fwrite(text.data(), 1, text.size(), log.get());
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

// The header a kit run writes to its log, with its time stamp: the one
// pattern by which tests compare whole logs.
#pragma once

#include <regex>
#include <string>

inline const std::regex& LogHeaderPattern() {
    static const std::regex header(
        "\nTrevik Trevik15\\.1 processing started at "
        "\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d:\\d\\d\n\n");
    return header;
}

// The log with every run's header replaced by "<header>".
inline std::string MaskHeaders(const std::string& log) {
    return std::regex_replace(log, LogHeaderPattern(), "<header>");
}

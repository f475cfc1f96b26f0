// printf-style formatting into a string that grows to fit, so that no text is
// ever cut short or written past a fixed buffer.
#pragma once

#include <cstdarg>
#include <string>

std::string FormatTextV(const char* format, std::va_list args);
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

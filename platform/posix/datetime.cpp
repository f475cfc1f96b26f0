/*
 * Fills OS/2's date and time record from the real-time clock, broken down into local time.
 */
#include <ctime>

#include "os2.h"

extern "C" APIRET DosGetDateTime(DATETIME* pdt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    pdt->hours = static_cast<UCHAR>(local.tm_hour);
    pdt->minutes = static_cast<UCHAR>(local.tm_min);
    pdt->seconds = static_cast<UCHAR>(local.tm_sec);
    // Nanoseconds become hundredths: 987654321 ns gives 98.
    pdt->hundredths = static_cast<UCHAR>(now.tv_nsec / 10'000'000);
    pdt->day = static_cast<UCHAR>(local.tm_mday);
    pdt->month = static_cast<UCHAR>(local.tm_mon + 1);
    pdt->year = static_cast<USHORT>(local.tm_year + 1900);
    // Minutes west of UTC: two hours east (tm_gmtoff 7200) gives -120.
    pdt->timezone = static_cast<SHORT>(-local.tm_gmtoff / 60);
    pdt->weekday = static_cast<UCHAR>(local.tm_wday);
    return NO_ERROR;
}

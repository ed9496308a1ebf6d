#include "host/sys_utils.h"

#include <signal.h>
#include <time.h>

void current_datetime(int *year, int *month, int *day, int *hour, int *minute, int *second)
{
    const time_t now = time(NULL);
    struct tm tmv;
    localtime_r(&now, &tmv);
    if (year) *year = tmv.tm_year + 1900;
    if (month) *month = tmv.tm_mon + 1;
    if (day) *day = tmv.tm_mday;
    if (hour) *hour = tmv.tm_hour;
    if (minute) *minute = tmv.tm_min;
    if (second) *second = tmv.tm_sec > 59 ? 59 : tmv.tm_sec;
}

void ignore_sigpipe(void)
{
    static int done = 0;
    if (done) {
        return;
    }
    done = 1;
    signal(SIGPIPE, SIG_IGN);
}

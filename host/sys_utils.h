// Local time and process-wide signal set-up.
#pragma once

// Any argument may be NULL. A leap second reads as 59.
void current_datetime(int *year, int *month, int *day, int *hour, int *minute, int *second);
// Ignores SIGPIPE for the whole process; only the first call acts.
void ignore_sigpipe(void);

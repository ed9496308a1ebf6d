// Local time and process-wide signal and child-process set-up.
#pragma once

// Any argument may be NULL. A leap second reads as 59.
void current_datetime(int *year, int *month, int *day, int *hour, int *minute, int *second);
// Ignores SIGPIPE for the whole process; only the first call acts.
void ignore_sigpipe(void);
// Makes every forked child close all descriptors above standard error when
// it executes a program, so shell commands run by the game never inherit
// the engine's files and sockets. Only the first call acts.
void close_inherited_fds_in_children(void);

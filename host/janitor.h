// Background job threads ("janitors").
#pragma once
#include <SDL.h>

typedef void (*janitor_fn)(void *data);

typedef struct janitor_job {
    janitor_fn fn;
    void *data;
    struct janitor_job *next;
} janitor_job;

int janitor_init(void);
void janitor_quit(void);
// queue -1: the last worker (the shared queue when there are none).
int janitor_queue_job(janitor_fn fn, void *data, int queue, int at_front);
void janitor_tick(void);
int janitor_thread_count(void);

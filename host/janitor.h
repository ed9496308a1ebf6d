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
// janitor_init as if the machine had cpu_count processors; janitor_init
// passes SDL_GetCPUCount. Lets tests ask for any number of workers.
int janitor_init_with_cpu_count(int cpu_count);
void janitor_quit(void);
// queue -1: the last worker (the shared queue when there are none).
int janitor_queue_job(janitor_fn fn, void *data, int queue, int at_front);
void janitor_tick(void);
int janitor_thread_count(void);

/*
 * Runs queued jobs on a few worker threads, or on the caller's thread through janitor_tick when
 * there are no workers. Slot 0 holds the shared queue and has no thread; each worker owns a slot
 * from 1 up, takes from its own queue first and then helps with slot 0. janitor_push links a job
 * in under the slot's mutex and posts semaphores to wake workers. Jobs are refused before
 * janitor_init and after janitor_quit, which lets the workers finish their own queues, joins them
 * and then runs what is left in slot 0.
 */
#include "host/janitor.h"

// Slot 0 plus at most four workers: the processor count is capped at 7 and three are taken off, so
// the highest slot in use is 4. Raising that cap needs more slots.
#define JANITOR_SLOTS 5
#define JANITOR_STACK_SIZE (512 * 1024)

typedef struct janitor_queue {
    SDL_atomic_t quit;    // the worker stops after its current job
    SDL_atomic_t closed;  // the slot accepts no more jobs
    SDL_Thread *thread;
    SDL_ThreadPriority priority;
    janitor_job *head;
    janitor_job *tail;
    SDL_mutex *mutex;
    SDL_sem *semaphore;
    janitor_job quit_record;  // the quit job needs no allocation, so it is always queued
} janitor_queue;

static janitor_queue janitor_slots[JANITOR_SLOTS];
// Slots 1 up to this number have a running thread; at 0, jobs wait in slot 0 for janitor_tick.
static int janitor_workers = 0;
static SDL_atomic_t janitor_running;

static void janitor_clear_slots(void)
{
    for (int i = 0; i < JANITOR_SLOTS; i++) {
        janitor_queue *q = &janitor_slots[i];
        SDL_AtomicSet(&q->quit, 0);
        SDL_AtomicSet(&q->closed, 0);
        q->thread = NULL;
        q->priority = SDL_THREAD_PRIORITY_NORMAL;
        q->head = NULL;
        q->tail = NULL;
        q->mutex = NULL;
        q->semaphore = NULL;
    }
}

static janitor_job *janitor_pop(janitor_queue *q)
{
    SDL_LockMutex(q->mutex);
    janitor_job *job = q->head;
    if (job) {
        q->head = job->next;
        // The tail must go with the last job, or the next append would link onto a job that has
        // already been freed.
        if (!q->head) {
            q->tail = NULL;
        }
        job->next = NULL;
    }
    SDL_UnlockMutex(q->mutex);
    return job;
}

// A worker's next job: its own queue first, then the shared one. Only one
// queue mutex is held at a time.
static janitor_job *janitor_take_job(int slot, int *out_source)
{
    janitor_job *job = janitor_pop(&janitor_slots[slot]);
    int source = slot;
    if (!job) {
        job = janitor_pop(&janitor_slots[0]);
        source = 0;
    }
    if (out_source) {
        *out_source = job ? source : -1;
    }
    return job;
}

// Runs on the worker itself as the last job of its queue; the loop in janitor_thread_main sees the
// flag right after it and ends.
static void janitor_quit_job(void *data)
{
    janitor_queue *q = &janitor_slots[(int)(intptr_t)data];
    SDL_AtomicSet(&q->quit, 1);
}

static int SDLCALL janitor_thread_main(void *data)
{
    const int slot = (int)(intptr_t)data;
    janitor_queue *q = &janitor_slots[slot];
    if (q->priority != SDL_THREAD_PRIORITY_NORMAL) {
        SDL_SetThreadPriority(q->priority);
    }
    for (;;) {
        janitor_job *job = janitor_take_job(slot, NULL);
        if (!job) {
            // A post is only a hint to look. Jobs are also taken without waiting, and a shared job
            // posts to all workers though one gets it, so surplus posts just lead to an empty look
            // and another wait.
            SDL_SemWait(q->semaphore);
            job = janitor_take_job(slot, NULL);
            if (!job) {
                continue;
            }
        }
        job->fn(job->data);
        // The quit record is part of the slot and not a block from SDL_malloc, so it must not be
        // freed.
        if (job != &q->quit_record) {
            SDL_free(job);
        }
        if (SDL_AtomicGet(&q->quit)) {
            break;
        }
    }
    return 0;
}

static void janitor_run_list(janitor_job *job)
{
    while (job) {
        janitor_job *next = job->next;
        job->fn(job->data);
        SDL_free(job);
        job = next;
    }
}

static janitor_job *janitor_detach(janitor_queue *q)
{
    SDL_LockMutex(q->mutex);
    janitor_job *list = q->head;
    q->head = NULL;
    q->tail = NULL;
    SDL_UnlockMutex(q->mutex);
    return list;
}

int janitor_init_with_cpu_count(int cpu_count)
{
    if (SDL_AtomicGet(&janitor_running)) {
        return 1;
    }
    janitor_clear_slots();
    janitor_workers = 0;
    const int n = cpu_count > 7 ? 7 : cpu_count;
    janitor_slots[0].mutex = SDL_CreateMutex();
    if (!janitor_slots[0].mutex) {
        return 0;
    }
    SDL_AtomicSet(&janitor_running, 1);
    if (n <= 2) {
        return 1;
    }
    // With 3 processors this is 0 and the loop starts nothing; 4 give one worker, 7 or more give
    // four. The last one wanted gets low priority.
    const int wanted = n - 3;
    for (int i = 1; i <= wanted; i++) {
        janitor_queue *q = &janitor_slots[i];
        q->priority = (i == wanted) ? SDL_THREAD_PRIORITY_LOW : SDL_THREAD_PRIORITY_NORMAL;
        q->mutex = SDL_CreateMutex();
        q->semaphore = q->mutex ? SDL_CreateSemaphore(0) : NULL;
        char name[16];
        SDL_snprintf(name, sizeof(name), "janitor%d", i);
        q->thread = q->semaphore
                        ? SDL_CreateThreadWithStackSize(janitor_thread_main, name, JANITOR_STACK_SIZE, (void *)(intptr_t)i)
                        : NULL;
        // A worker that cannot be set up ends the loop but does not fail the start: those made so
        // far keep running, and with none the jobs fall to janitor_tick.
        if (!q->thread) {
            if (q->semaphore) {
                SDL_DestroySemaphore(q->semaphore);
            }
            if (q->mutex) {
                SDL_DestroyMutex(q->mutex);
            }
            q->semaphore = NULL;
            q->mutex = NULL;
            q->priority = SDL_THREAD_PRIORITY_NORMAL;
            break;
        }
        janitor_workers = i;
    }
    return 1;
}

int janitor_init(void)
{
    return janitor_init_with_cpu_count(SDL_GetCPUCount());
}

// Appends or prepends under the slot's mutex unless the slot is closed.
// With `closing` the job is the slot's quit job and closes the slot.
static int janitor_push(int slot, janitor_fn fn, void *data, int at_front, int closing)
{
    janitor_queue *q = &janitor_slots[slot];
    janitor_job *job = closing ? &q->quit_record : (janitor_job *)SDL_malloc(sizeof(janitor_job));
    if (!job) {
        SDL_OutOfMemory();
        return 0;
    }
    job->fn = fn;
    job->data = data;
    job->next = NULL;
    SDL_LockMutex(q->mutex);
    // Checked under the lock: once a slot is closed nothing can land behind
    // its quit job and be lost.
    if (!closing && (SDL_AtomicGet(&q->closed) || SDL_AtomicGet(&q->quit))) {
        SDL_UnlockMutex(q->mutex);
        SDL_free(job);
        SDL_SetError("Job queue %d is shutting down", slot);
        return 0;
    }
    if (closing) {
        SDL_AtomicSet(&q->closed, 1);
    }
    if (at_front) {
        job->next = q->head;
        q->head = job;
        if (!q->tail) {
            q->tail = job;
        }
    } else {
        if (q->tail) {
            q->tail->next = job;
        } else {
            q->head = job;
        }
        q->tail = job;
    }
    SDL_UnlockMutex(q->mutex);
    // A shared job wakes every worker, since whichever looks first may take it.
    if (slot == 0) {
        for (int i = 1; i <= janitor_workers; i++) {
            SDL_SemPost(janitor_slots[i].semaphore);
        }
    } else {
        SDL_SemPost(q->semaphore);
    }
    return 1;
}

int janitor_queue_job(janitor_fn fn, void *data, int queue, int at_front)
{
    if (!SDL_AtomicGet(&janitor_running)) {
        SDL_SetError("Job threads are not running");
        return 0;
    }
    if (!fn) {
        SDL_InvalidParamError("fn");
        return 0;
    }
    int slot;
    if (queue == -1) {
        slot = janitor_workers;
    } else if (queue < 0 || queue > janitor_workers) {
        slot = 0;
    } else {
        slot = queue;
    }
    return janitor_push(slot, fn, data, at_front, 0);
}

void janitor_tick(void)
{
    if (!SDL_AtomicGet(&janitor_running) || janitor_workers > 0) {
        return;
    }
    // The jobs run with the mutex released, so a job may queue another; that one lands in the
    // emptied list and waits for the next tick.
    janitor_run_list(janitor_detach(&janitor_slots[0]));
}

int janitor_thread_count(void)
{
    return janitor_workers;
}

void janitor_quit(void)
{
    if (!SDL_AtomicGet(&janitor_running)) {
        return;
    }
    // The shared slot closes first, so no new shared job can arrive while the workers stop. Each
    // worker is joined before its semaphore and mutex are destroyed, because it uses both until it
    // ends.
    janitor_queue *shared = &janitor_slots[0];
    SDL_LockMutex(shared->mutex);
    SDL_AtomicSet(&shared->closed, 1);
    SDL_UnlockMutex(shared->mutex);

    for (int i = 1; i <= janitor_workers; i++) {
        janitor_queue *q = &janitor_slots[i];
        // Behind everything already queued there, so those jobs run first.
        janitor_push(i, janitor_quit_job, (void *)(intptr_t)i, 0, 1);
        SDL_WaitThread(q->thread, NULL);
        SDL_DestroySemaphore(q->semaphore);
        SDL_DestroyMutex(q->mutex);
    }
    // Shared jobs the workers did not reach still run: they carry data (log
    // lines) that would otherwise be lost.
    janitor_run_list(janitor_detach(shared));
    SDL_DestroyMutex(shared->mutex);
    SDL_AtomicSet(&janitor_running, 0);
    janitor_clear_slots();
    janitor_workers = 0;
}

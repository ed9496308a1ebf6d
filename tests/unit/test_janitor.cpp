/*
 * Starts the janitor's background workers for a chosen processor count, feeds them jobs and checks
 * which thread ran what and in which order. Tests make timing predictable with two semaphore
 * helpers: a Gate job holds a worker busy while further jobs pile up behind it, and a Recorder
 * notes each job's tag and thread name, then signals that it ran. The janitor is global state, so
 * each test goes from init through queueing to quit before the next can start. Jobs receive raw
 * pointers to locals of the test, which therefore must outlive them.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/janitor.h"

namespace {

// comm name -> thread ids of this process.
std::multimap<std::string, pid_t> threads_by_name()
{
    std::multimap<std::string, pid_t> out;
    DIR *d = opendir("/proc/self/task");
    if (!d) {
        return out;
    }
    while (struct dirent *e = readdir(d)) {
        // Skips "." and ".."; the remaining entries are named by decimal thread id, which atoi
        // turns into the map's value.
        if (e->d_name[0] == '.') {
            continue;
        }
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(in, name);
        out.emplace(name, (pid_t)atoi(e->d_name));
    }
    closedir(d);
    return out;
}

int janitor_names(const std::multimap<std::string, pid_t> &threads)
{
    int n = 0;
    for (const auto &t : threads) {
        // rfind with start position 0 can match only at the beginning, so this is a prefix test;
        // the bool adds 0 or 1.
        n += t.first.rfind("janitor", 0) == 0;
    }
    return n;
}

// Earlier workers have been joined, but the kernel can list an exited
// thread for a moment longer: wait (generously) until as many threads are
// named as a worker as `workers`.
std::multimap<std::string, pid_t> threads_after_exits(int workers)
{
    const Uint32 start = SDL_GetTicks();
    auto threads = threads_by_name();
    // Unsigned subtraction stays right when the tick counter wraps: from 4294967290 to 4 gives 10.
    // After ten seconds the last snapshot is returned as it is, so the caller's check fails
    // instead of the test hanging.
    while (janitor_names(threads) != workers && SDL_GetTicks() - start < 10000) {
        SDL_Delay(1);
        threads = threads_by_name();
    }
    return threads;
}

std::string current_thread_name()
{
    // The kernel writes at most 16 bytes including the terminator, so the zeroed buffer always
    // ends in a NUL.
    char name[17] = {0};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return name;
}

// A job that blocks its worker until released.
struct Gate {
    SDL_sem *entered = SDL_CreateSemaphore(0);
    SDL_sem *release = SDL_CreateSemaphore(0);
    ~Gate()
    {
        SDL_DestroySemaphore(entered);
        SDL_DestroySemaphore(release);
    }
    static void job(void *data)
    {
        Gate *g = (Gate *)data;
        // Posting before waiting tells the test that the worker has taken this job and is now
        // stuck in it, so anything queued to that worker afterwards has to wait.
        SDL_SemPost(g->entered);
        SDL_SemWait(g->release);
    }
    void wait_entered() { ASSERT_EQ(SDL_SemWaitTimeout(entered, 10000), 0) << "gate job never started"; }
    void open() { SDL_SemPost(release); }
};

// Records which jobs ran, in order, and on which thread.
struct Recorder {
    std::mutex m;
    std::vector<std::string> order;
    std::vector<std::string> thread;
    SDL_sem *done = SDL_CreateSemaphore(0);
    ~Recorder() { SDL_DestroySemaphore(done); }
    // Takes the lock because a worker may be appending; tests that read the vectors directly first
    // wait for the jobs concerned.
    size_t count()
    {
        std::lock_guard<std::mutex> lock(m);
        return order.size();
    }
};

struct Tagged {
    Recorder *rec;
    std::string tag;
};

void record_job(void *data)
{
    Tagged *t = (Tagged *)data;
    {
        std::lock_guard<std::mutex> lock(t->rec->m);
        t->rec->order.push_back(t->tag);
        t->rec->thread.push_back(current_thread_name());
    }
    // Signals only after both vectors are filled, so a test that gets past wait_done finds
    // complete entries.
    SDL_SemPost(t->rec->done);
}

void count_job(void *data)
{
    SDL_AtomicIncRef((SDL_atomic_t *)data);
}

void wait_done(Recorder &rec, int n)
{
    for (int i = 0; i < n; i++) {
        ASSERT_EQ(SDL_SemWaitTimeout(rec.done, 10000), 0) << "job never ran";
    }
}

} // namespace

TEST(Janitor, WorkerCountFollowsProcessorCount)
{
    // The expected count is processors minus three, held between 0 and 4: 2 gives 0, 5 gives 2, 16
    // gives 4.
    const struct {
        int cpus;
        int workers;
    } cases[] = {{1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 4}, {16, 4}};
    for (const auto &c : cases) {
        ASSERT_EQ(janitor_init_with_cpu_count(c.cpus), 1);
        EXPECT_EQ(janitor_thread_count(), c.workers) << c.cpus << " processors";
        // A worker names itself as it starts: let each run a job first.
        Recorder rec;
        std::vector<Tagged> tags(janitor_thread_count(), Tagged{&rec, ""});
        for (int i = 0; i < janitor_thread_count(); i++) {
            ASSERT_EQ(janitor_queue_job(record_job, &tags[i], i + 1, 0), 1);
        }
        wait_done(rec, janitor_thread_count());
        EXPECT_EQ(janitor_names(threads_after_exits(c.workers)), c.workers) << c.cpus << " processors";
        // Must come before the end of the loop body, where rec and tags are destroyed, and before
        // the next init.
        janitor_quit();
        EXPECT_EQ(janitor_thread_count(), 0);
    }
}

TEST(Janitor, EightProcessorsGiveFourNamedWorkersTheLastAtLowPriority)
{
    ASSERT_EQ(janitor_init_with_cpu_count(8), 1);
    ASSERT_EQ(janitor_thread_count(), 4);
    // One job per worker: once each has run, every worker has set its own
    // priority.
    Recorder rec;
    Tagged tags[4];
    for (int i = 0; i < 4; i++) {
        tags[i] = {&rec, std::to_string(i + 1)};
        ASSERT_EQ(janitor_queue_job(record_job, &tags[i], i + 1, 0), 1);
    }
    wait_done(rec, 4);
    // Workers finish in no fixed order, so each entry is checked against its own tag: tag "3" must
    // have run on "janitor3".
    for (size_t i = 0; i < rec.order.size(); i++) {
        EXPECT_EQ(rec.thread[i], "janitor" + rec.order[i]);
    }

    const auto threads = threads_after_exits(4);
    errno = 0;
    const int main_nice = getpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid));
    for (int i = 1; i <= 4; i++) {
        const std::string name = "janitor" + std::to_string(i);
        ASSERT_EQ(threads.count(name), 1u) << name;
        const pid_t tid = threads.find(name)->second;
        const int nice = getpriority(PRIO_PROCESS, (id_t)tid);
        if (i == 4) {
            // A higher nice value means a lower priority.
            EXPECT_GT(nice, main_nice) << name << " should run at low priority";
        } else {
            EXPECT_EQ(nice, main_nice) << name;
        }
    }
    janitor_quit();
}

static void stack_size_job(void *data)
{
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    *(size_t *)data = size;
}

TEST(Janitor, WorkersHaveHalfMegabyteStacks)
{
    ASSERT_EQ(janitor_init_with_cpu_count(4), 1);
    size_t size = 0;
    ASSERT_EQ(janitor_queue_job(stack_size_job, &size, -1, 0), 1);
    // Quitting finishes the queued job and joins the worker, so size can be read without a
    // semaphore. If the attributes could not be read it is 0 and the check fails.
    janitor_quit();
    EXPECT_EQ(size, 524288u);
}

TEST(Janitor, WithoutWorkersJobsRunOnlyWhenTheMainLoopTicks)
{
    ASSERT_EQ(janitor_init_with_cpu_count(2), 1);
    ASSERT_EQ(janitor_thread_count(), 0);
    Recorder rec;
    Tagged a{&rec, "a"}, b{&rec, "b"}, c{&rec, "c"};
    EXPECT_EQ(janitor_queue_job(record_job, &a, -1, 0), 1);
    EXPECT_EQ(janitor_queue_job(record_job, &b, 9, 0), 1);
    EXPECT_EQ(janitor_queue_job(record_job, &c, -5, 1), 1);
    EXPECT_EQ(rec.count(), 0u);
    janitor_tick();
    // One tick drains everything: a and b line up in order, then c, queued with the front flag,
    // goes ahead of both.
    ASSERT_EQ(rec.order, (std::vector<std::string>{"c", "a", "b"}));
    const std::string me = current_thread_name();
    for (const std::string &t : rec.thread) {
        EXPECT_EQ(t, me);
    }
    // A second tick must find nothing left to run again.
    janitor_tick();
    EXPECT_EQ(rec.count(), 3u);
    janitor_quit();
}

TEST(Janitor, OutOfRangeQueueNumbersSelectTheSharedQueue)
{
    ASSERT_EQ(janitor_init_with_cpu_count(8), 1);
    Gate gates[4];
    // Occupies all four workers first, so that no job queued below can start until a particular
    // gate opens.
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(janitor_queue_job(Gate::job, &gates[i], i + 1, 0), 1);
        gates[i].wait_entered();
    }
    Recorder rec;
    Tagged nine{&rec, "nine"}, minus_five{&rec, "minus_five"}, two{&rec, "two"};
    ASSERT_EQ(janitor_queue_job(record_job, &nine, 9, 0), 1);
    ASSERT_EQ(janitor_queue_job(record_job, &minus_five, -5, 0), 1);
    ASSERT_EQ(janitor_queue_job(record_job, &two, 2, 0), 1);
    // Only janitor1 is free: it finds its own queue empty and serves the
    // shared one; the job for worker 2 waits for worker 2.
    gates[0].open();
    wait_done(rec, 2);
    {
        std::lock_guard<std::mutex> lock(rec.m);
        EXPECT_EQ(rec.order, (std::vector<std::string>{"nine", "minus_five"}));
        EXPECT_EQ(rec.thread, (std::vector<std::string>{"janitor1", "janitor1"}));
    }
    gates[1].open();
    wait_done(rec, 1);
    EXPECT_EQ(rec.thread.back(), "janitor2");
    // Workers 3 and 4 are still blocked in their gates; quit joins them and would wait forever if
    // these stayed shut.
    gates[2].open();
    gates[3].open();
    janitor_quit();
}

TEST(Janitor, AtFrontJumpsTheWaitingJobs)
{
    ASSERT_EQ(janitor_init_with_cpu_count(8), 1);
    Gate gate;
    // Queue -1 belongs to the last worker, here janitor4, as the thread names checked below
    // confirm.
    ASSERT_EQ(janitor_queue_job(Gate::job, &gate, -1, 0), 1);
    gate.wait_entered();
    Recorder rec;
    Tagged a{&rec, "a"}, b{&rec, "b"}, c{&rec, "c"};
    ASSERT_EQ(janitor_queue_job(record_job, &a, -1, 0), 1);
    ASSERT_EQ(janitor_queue_job(record_job, &b, -1, 0), 1);
    ASSERT_EQ(janitor_queue_job(record_job, &c, -1, 1), 1);
    gate.open();
    wait_done(rec, 3);
    EXPECT_EQ(rec.order, (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(rec.thread, (std::vector<std::string>{"janitor4", "janitor4", "janitor4"}));
    janitor_quit();
}

TEST(Janitor, JobsQueuedBeforeQuitAllRun)
{
    // Two processors give no workers, so quit itself must run the jobs; eight give four workers
    // that drain their queues.
    for (int cpus : {2, 8}) {
        ASSERT_EQ(janitor_init_with_cpu_count(cpus), 1);
        const int workers = janitor_thread_count();
        Gate gates[4];
        for (int i = 0; i < workers; i++) {
            ASSERT_EQ(janitor_queue_job(Gate::job, &gates[i], i + 1, 0), 1);
            gates[i].wait_entered();
        }
        SDL_atomic_t ran;
        SDL_AtomicSet(&ran, 0);
        int queued = 0;
        // Covers -1, the shared queue 0 and each worker's own queue: workers + 2 queues of 25
        // jobs, so 50 jobs without workers and 150 with four. Every third job goes to the front,
        // mixing both ways of queueing.
        for (int q = -1; q <= workers; q++) {
            for (int k = 0; k < 25; k++) {
                queued += janitor_queue_job(count_job, &ran, q, k % 3 == 0);
            }
        }
        EXPECT_EQ(queued, 25 * (workers + 2));
        for (int i = 0; i < workers; i++) {
            gates[i].open();
        }
        janitor_quit();
        EXPECT_EQ(SDL_AtomicGet(&ran), queued) << cpus << " processors";
        // The null recorder would crash record_job if a refused job were run after all.
        Tagged late{nullptr, "late"};
        EXPECT_EQ(janitor_queue_job(record_job, &late, -1, 0), 0) << "queued after quit";
        EXPECT_EQ(janitor_queue_job(record_job, &late, 0, 0), 0) << "queued after quit";
    }
}

static int SDLCALL quit_thread(void *)
{
    janitor_quit();
    return 0;
}

TEST(Janitor, QuittingSlotRefusesJobsAndRunsTheAcceptedOnes)
{
    ASSERT_EQ(janitor_init_with_cpu_count(4), 1);
    ASSERT_EQ(janitor_thread_count(), 1);
    Gate gate;
    ASSERT_EQ(janitor_queue_job(Gate::job, &gate, 1, 0), 1);
    gate.wait_entered();
    SDL_atomic_t ran;
    SDL_AtomicSet(&ran, 0);
    // Quit runs on its own thread because it blocks until the gated worker ends, while this thread
    // keeps queueing.
    SDL_Thread *t = SDL_CreateThread(quit_thread, "quitter", NULL);
    ASSERT_NE(t, nullptr);
    // Keep queueing to the worker until its slot closes; everything accepted
    // before that must still run.
    int accepted = 0;
    const Uint32 start = SDL_GetTicks();
    while (janitor_queue_job(count_job, &ran, 1, 0) == 1) {
        accepted++;
        ASSERT_LT(SDL_GetTicks() - start, 10000u) << "the slot never closed";
    }
    EXPECT_EQ(janitor_queue_job(count_job, &ran, 0, 0), 0) << "the shared queue closes first";
    // The worker has been held since before the first count_job, so all accepted jobs are still
    // waiting when the slot closes; opening the gate lets them run.
    gate.open();
    // Once the quitting thread has ended the worker is joined too, so the counter is final.
    SDL_WaitThread(t, NULL);
    EXPECT_EQ(SDL_AtomicGet(&ran), accepted);
}

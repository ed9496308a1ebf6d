/* tun_delay: a network link with a fixed one-way delay, for machines whose
 * kernel has no netem.
 *
 *   tun_delay NAME_A NAME_B ONE_WAY_DELAY_US
 *
 * Creates the TUN devices NAME_A and NAME_B, prints "ready" once both are
 * open, then writes every packet read from one device to the other
 * ONE_WAY_DELAY_US microseconds after it was read, in order. The devices
 * live as long as this process; move them into network namespaces and
 * give them addresses from outside.
 *
 * Each direction has its own thread and a FIFO byte ring: every packet
 * waits the same time, so arrival order is also due order. A packet that
 * does not fit is dropped, as a full router queue would drop it. Packets
 * may leave up to GRACE_NS early. Counters go to stderr at exit.
 *
 * Exits on SIGTERM or SIGINT, and when stdin is a pipe whose writer goes
 * away, so that a crashed parent does not leave it running.
 *
 *   cc -O2 -pthread -o tun_delay tun_delay.c
 */
#define _GNU_SOURCE /* ppoll */
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <pthread.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define MAX_PKT 65536u           /* largest packet a TUN read can return */
#define RING_BYTES (64u << 20)   /* queue bound per direction, headers included */
#define BATCH 256                /* reads and writes per fd per wakeup */
#define WRAP_MARK UINT32_MAX     /* record length meaning "continue at 0" */
/* Packets due within this much are written together: at high packet rates
 * a wakeup per packet costs more throughput than the precision is worth. */
#define GRACE_NS 50000

struct rec {
	int64_t read_ns;
	uint32_t len;
	uint32_t pad; /* keeps records 16-byte aligned */
};
#define HDR ((size_t)sizeof(struct rec))

struct queue {
	unsigned char *buf;
	size_t cap, head, tail, count;
	int blocked; /* last write would block: wait for POLLOUT */
	unsigned long long in, out, dropped, write_errors;
};

/* One direction, forwarded by its own thread: both directions then run
 * in parallel, and a burst written one way (each write runs the
 * receiving TCP stack, which may send at once) never holds up reading
 * the other way. */
struct direction {
	const char *from, *to;
	int in, out, stop_fd, failed;
	int64_t delay_ns;
	struct queue q;
	unsigned char *scratch;
};

static volatile sig_atomic_t stop_requested;

static void on_signal(int sig)
{
	(void)sig;
	stop_requested = 1;
}

static void request_stop(int stop_fd)
{
	uint64_t one = 1;
	if (write(stop_fd, &one, sizeof one) < 0)
		perror("tun_delay: eventfd");
}

static int64_t now_ns(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static size_t rec_size(uint32_t len)
{
	return HDR + (((size_t)len + 15) & ~(size_t)15);
}

static int open_tun(const char *name)
{
	struct ifreq ifr;
	if (strlen(name) >= IFNAMSIZ) {
		fprintf(stderr, "tun_delay: device name too long: %s\n", name);
		return -1;
	}
	int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) {
		perror("tun_delay: /dev/net/tun");
		return -1;
	}
	memset(&ifr, 0, sizeof ifr);
	ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
	memcpy(ifr.ifr_name, name, strlen(name));
	if (ioctl(fd, TUNSETIFF, &ifr) < 0) {
		fprintf(stderr, "tun_delay: TUNSETIFF %s: %s\n", name, strerror(errno));
		close(fd);
		return -1;
	}
	return fd;
}

/* Room for one record of the largest packet at the tail, or NULL when the
 * ring is too full. May move the tail to 0, leaving a wrap mark. */
static unsigned char *reserve(struct queue *q)
{
	const size_t need = HDR + MAX_PKT;
	if (q->count == 0)
		q->head = q->tail = 0;
	if (q->tail >= q->head) { /* used bytes are [head, tail) */
		if (q->cap - q->tail >= need)
			return q->buf + q->tail;
		if (q->head <= need) /* strictly: tail == head means empty */
			return NULL;
		if (q->cap - q->tail >= HDR)
			((struct rec *)(q->buf + q->tail))->len = WRAP_MARK;
		q->tail = 0;
		return q->buf;
	}
	/* used bytes are [head, cap) and [0, tail) */
	return q->head - q->tail > need ? q->buf + q->tail : NULL;
}

/* The oldest packet, past any wrap mark, or NULL when empty. */
static struct rec *peek(struct queue *q)
{
	while (q->count) {
		if (q->cap - q->head < HDR) {
			q->head = 0;
			continue;
		}
		struct rec *r = (struct rec *)(q->buf + q->head);
		if (r->len == WRAP_MARK) {
			q->head = 0;
			continue;
		}
		return r;
	}
	return NULL;
}

/* Reads up to BATCH packets; returns -1 on a fatal error. */
static int fill(struct queue *q, int fd, unsigned char *scratch)
{
	for (int i = 0; i < BATCH; i++) {
		unsigned char *slot = reserve(q);
		ssize_t n = read(fd, slot ? slot + HDR : scratch, MAX_PKT);
		if (n < 0) {
			if (errno == EAGAIN || errno == EWOULDBLOCK)
				return 0;
			if (errno == EINTR)
				continue;
			perror("tun_delay: read");
			return -1;
		}
		if (n == 0)
			return 0;
		if (!slot) {
			q->dropped++;
			continue;
		}
		struct rec *r = (struct rec *)slot;
		r->len = (uint32_t)n;
		r->read_ns = now_ns();
		q->tail += rec_size(r->len);
		q->count++;
		q->in++;
	}
	return 0;
}

/* Writes up to BATCH packets that are due (within GRACE_NS). */
static void drain(struct queue *q, int fd, int64_t delay_ns)
{
	int64_t now = now_ns();
	for (int i = 0; i < BATCH; i++) {
		struct rec *r = peek(q);
		if (!r || r->read_ns + delay_ns > now + GRACE_NS)
			break;
		if (write(fd, r + 1, r->len) < 0) {
			if (errno == EAGAIN || errno == EWOULDBLOCK) {
				q->blocked = 1;
				return;
			}
			if (errno == EINTR)
				continue;
			/* e.g. EIO while the far device is still down: the
			 * packet is lost, as on a link that is not up */
			q->write_errors++;
		} else {
			q->out++;
		}
		q->head += rec_size(r->len);
		q->count--;
	}
}

/* Nanoseconds until the next write is due, -1 if none is waiting. */
static int64_t wait_ns(struct queue *q, int64_t delay_ns, int64_t now)
{
	struct rec *r = q->blocked ? NULL : peek(q);
	if (!r)
		return -1;
	int64_t t = r->read_ns + delay_ns - now;
	return t > 0 ? t : 0;
}

static void *forward(void *arg)
{
	struct direction *d = arg;
	struct queue *q = &d->q;
	for (;;) {
		struct pollfd p[3] = {
			{.fd = d->in, .events = POLLIN},
			{.fd = d->stop_fd, .events = POLLIN},
			{.fd = q->blocked ? d->out : -1, .events = POLLOUT},
		};
		int64_t t = wait_ns(q, d->delay_ns, now_ns());
		/* ppoll rather than poll: poll's millisecond timeout would
		 * add up to 1 ms to every delay. */
		struct timespec ts = {.tv_sec = t / 1000000000, .tv_nsec = t % 1000000000};
		if (ppoll(p, 3, t < 0 ? NULL : &ts, NULL) < 0) {
			if (errno == EINTR)
				continue;
			perror("tun_delay: ppoll");
			break;
		}
		if (p[1].revents)
			return NULL;
		if ((p[0].revents | p[2].revents) & (POLLERR | POLLHUP | POLLNVAL)) {
			fprintf(stderr, "tun_delay: a device went away\n");
			break;
		}
		if (p[2].revents & POLLOUT)
			q->blocked = 0;
		if ((p[0].revents & POLLIN) && fill(q, d->in, d->scratch) < 0)
			break;
		if (!q->blocked)
			drain(q, d->out, d->delay_ns);
	}
	d->failed = 1;
	request_stop(d->stop_fd);
	return NULL;
}

int main(int argc, char **argv)
{
	if (argc != 4) {
		fprintf(stderr, "usage: tun_delay NAME_A NAME_B ONE_WAY_DELAY_US\n");
		return 2;
	}
	char *end;
	errno = 0;
	long long delay_us = strtoll(argv[3], &end, 10);
	if (errno || *end || end == argv[3] || delay_us < 0 ||
	    delay_us > 3600LL * 1000000) {
		fprintf(stderr, "tun_delay: bad delay: %s\n", argv[3]);
		return 2;
	}

	/* Signals stay blocked (in the forwarding threads too, which inherit
	 * the mask) except inside the main thread's ppoll, so a stop request
	 * can never slip in between the check and the wait. */
	sigset_t block, during_wait;
	sigemptyset(&block);
	sigaddset(&block, SIGTERM);
	sigaddset(&block, SIGINT);
	sigprocmask(SIG_BLOCK, &block, &during_wait);
	sigdelset(&during_wait, SIGTERM);
	sigdelset(&during_wait, SIGINT);
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = on_signal;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGTERM, &sa, NULL);
	sigaction(SIGINT, &sa, NULL);
	signal(SIGPIPE, SIG_IGN);
	/* The default 50 us timer slack would blur short delays; threads
	 * inherit this. */
	prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

	int fd_a = open_tun(argv[1]);
	if (fd_a < 0)
		return 1;
	int fd_b = open_tun(argv[2]);
	if (fd_b < 0)
		return 1;
	int stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	if (stop_fd < 0) {
		perror("tun_delay: eventfd");
		return 1;
	}

	struct direction dirs[2] = {
		{.from = argv[1], .to = argv[2], .in = fd_a, .out = fd_b},
		{.from = argv[2], .to = argv[1], .in = fd_b, .out = fd_a},
	};
	for (int i = 0; i < 2; i++) {
		dirs[i].stop_fd = stop_fd;
		dirs[i].delay_ns = (int64_t)delay_us * 1000;
		dirs[i].q.cap = RING_BYTES;
		dirs[i].q.buf = malloc(RING_BYTES); /* touched lazily by the kernel */
		dirs[i].scratch = malloc(MAX_PKT);
		if (!dirs[i].q.buf || !dirs[i].scratch) {
			fprintf(stderr, "tun_delay: out of memory\n");
			return 1;
		}
	}

	struct stat st;
	int watch_stdin = fstat(0, &st) == 0 && S_ISFIFO(st.st_mode);

	fputs("ready\n", stdout);
	fflush(stdout);

	pthread_t threads[2];
	for (int i = 0; i < 2; i++) {
		int err = pthread_create(&threads[i], NULL, forward, &dirs[i]);
		if (err) {
			fprintf(stderr, "tun_delay: pthread_create: %s\n", strerror(err));
			return 1;
		}
	}

	/* Wait for a signal, the parent going away or a thread failing. */
	while (!stop_requested) {
		struct pollfd p[2] = {
			{.fd = stop_fd, .events = POLLIN},
			{.fd = 0, .events = POLLIN},
		};
		int rc = ppoll(p, watch_stdin ? 2 : 1, NULL, &during_wait);
		if (rc < 0) {
			if (errno == EINTR)
				continue;
			perror("tun_delay: ppoll");
			break;
		}
		if (p[0].revents)
			break;
		if (watch_stdin && p[1].revents) {
			char sink[256];
			if (p[1].revents & (POLLHUP | POLLERR) || read(0, sink, sizeof sink) <= 0)
				break; /* whoever started us is gone */
		}
	}
	request_stop(stop_fd);
	int status = 0;
	for (int i = 0; i < 2; i++) {
		pthread_join(threads[i], NULL);
		struct direction *d = &dirs[i];
		fprintf(stderr,
			"tun_delay: %s->%s %llu in, %llu out, %llu dropped (queue full), %llu write errors\n",
			d->from, d->to, d->q.in, d->q.out, d->q.dropped, d->q.write_errors);
		status |= d->failed;
		free(d->q.buf);
		free(d->scratch);
	}
	close(fd_a);
	close(fd_b);
	close(stop_fd);
	return status;
}

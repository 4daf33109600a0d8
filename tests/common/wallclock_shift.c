/* Moves this process's wall clock, and only the wall clock, to test the
 * program and its tests on another day:
 *
 *   QUORIX_WALLCLOCK_OFFSET=<seconds, may be negative or fractional> \
 *   LD_PRELOAD=<build>/tests/common/libquorix_wallclock_shift.so <command>
 *
 * clock_gettime(CLOCK_REALTIME / CLOCK_REALTIME_COARSE), gettimeofday and time
 * answer the real time plus the offset. The monotonic clocks and the boot
 * clock are left alone, so every timer, time-out and sleep runs as before.
 * The variable is inherited by child processes, so a whole test run (ctest,
 * its tests, the engine processes they start) shares one moved clock.
 * scripts/at-date turns a date into the offset and runs a command so.
 *
 * File times are not moved: the kernel stamps files with the real time. A
 * test that judges a file by its age sets the file's time from the clock the
 * program reads.
 *
 * Linux (glibc) only; a test tool, never part of the program. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static int64_t offset_ns; /* what the wall clock is moved by */

__attribute__((constructor)) static void read_offset(void) {
  const char *text = getenv("QUORIX_WALLCLOCK_OFFSET");
  if (text != NULL && *text != '\0') {
    offset_ns = (int64_t)(strtold(text, NULL) * 1e9L);
  }
}

typedef int (*clock_gettime_fn)(clockid_t, struct timespec *);

/* The real clock_gettime: the next one after this library. If it cannot be
 * found (never seen with glibc), the system call answers. */
static int real_clock_gettime(clockid_t clock, struct timespec *ts) {
  static clock_gettime_fn next;
  if (next == NULL) {
    next = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
  }
  if (next != NULL) {
    return next(clock, ts);
  }
  return (int)syscall(SYS_clock_gettime, clock, ts);
}

static void shift(struct timespec *ts) {
  int64_t ns = (int64_t)ts->tv_nsec + offset_ns % 1000000000;
  int64_t s = (int64_t)ts->tv_sec + offset_ns / 1000000000;
  while (ns < 0) {
    ns += 1000000000;
    --s;
  }
  while (ns >= 1000000000) {
    ns -= 1000000000;
    ++s;
  }
  ts->tv_sec = (time_t)s;
  ts->tv_nsec = (long)ns;
}

int clock_gettime(clockid_t clock, struct timespec *ts) {
  int rc = real_clock_gettime(clock, ts);
  if (rc == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) {
    shift(ts);
  }
  return rc;
}

int gettimeofday(struct timeval *restrict tv, void *restrict tz) {
  (void)tz; /* the time zone argument is obsolete: glibc fills nothing */
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
    return -1;
  }
  tv->tv_sec = ts.tv_sec;
  tv->tv_usec = (suseconds_t)(ts.tv_nsec / 1000);
  return 0;
}

time_t time(time_t *out) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
    return (time_t)-1;
  }
  if (out != NULL) {
    *out = ts.tv_sec;
  }
  return ts.tv_sec;
}

int timespec_get(struct timespec *ts, int base) {
  if (base != TIME_UTC || clock_gettime(CLOCK_REALTIME, ts) != 0) {
    return 0;
  }
  return base;
}

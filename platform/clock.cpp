// clock_gettime(CLOCK_REALTIME) for the moment, the tm_gmtoff of localtime_r
// for the zone, ppoll without descriptors for waiting.
#include "platform/clock.h"

#include <time.h>

#include <algorithm>
#include <cstdint>

#include "platform/signals.h"

namespace kiv {

ClockReading os_clock_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  ClockReading r{int64_t(ts.tv_sec), int32_t(ts.tv_nsec), 0};
  time_t t = ts.tv_sec;
  tm local{};
  // The zone offset is taken for the same second as the reading; when localtime_r fails it stays
  // 0.
  if (localtime_r(&t, &local)) r.zone_offset = int32_t(local.tm_gmtoff);
  return r;
}

int32_t os_zone_offset_at(int64_t epoch_seconds) {
  time_t t = time_t(epoch_seconds);
  tm local{};
  return localtime_r(&t, &local) ? int32_t(local.tm_gmtoff) : 0;
}

void os_sleep_ms(int64_t milliseconds) {
  // The deadline is fixed once, so each pass after a wake-up sleeps only what is left: for 1000 ms
  // woken at 400 ms, the next poll waits about 600. Zero or negative input returns at once.
  const int64_t deadline = os_monotonic_ms() + milliseconds;
  for (int64_t left = milliseconds; left > 0; left = deadline - os_monotonic_ms()) {
    // The wait is capped at INT32_MAX because poll takes an int; a failure with no pending
    // interrupt loops.
    if (poll_interruptible(nullptr, 0, int(std::min<int64_t>(left, INT32_MAX))) < 0 && interrupt_pending_q())
      return;
  }
}

int64_t os_monotonic_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  // For 2 s and 500000000 ns this gives 2500 ms.
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int64_t os_monotonic_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace kiv

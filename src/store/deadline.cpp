/*
 * Supplies the default pair of clocks behind a Deadline: the steady clock and the processor time
 * of whichever thread asks.
 */
#include "src/store/deadline.h"

#include <time.h>

namespace database {

namespace {

std::chrono::nanoseconds thread_cpu_time() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

const Deadline::Clocks Deadline::kSystemClocks = {&Deadline::Clock::now, &thread_cpu_time};

}  // namespace database

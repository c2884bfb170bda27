// One row of the summary table that bench/run.sh prints after every
// benchmark has run: the figure, its goal (in words and as a number in the
// figure's unit) and this run's value. Lines starting with "@row" are read
// by the script and left out of the benchmark's own report.
#pragma once

#include <cstdio>

inline void table_row(const char* figure, const char* goal, double goal_value, double value, const char* unit) {
  std::printf("@row\t%s\t%s\t%.3f\t%.3f\t%s\n", figure, goal, goal_value, value, unit);
  std::fflush(stdout);
}

/*
 * Folds numbers, word lengths in bytes and counts into one double.
 */
#include <numeric>

#include "routines.h"

double shape_containers(const std::vector<double>& x,
                        std::vector<std::string> words,
                        const std::deque<int>& counts) {
  // Starting at int 0 would truncate each step: 0.5 + 0.5 gives 0.
  double total = std::accumulate(x.begin(), x.end(), 0.0);
  for (const std::string& w : words) total += w.size();
  return std::accumulate(counts.begin(), counts.end(), total);
}

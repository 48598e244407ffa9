#pragma once
// What a figures document keeps of each run it read: the run's share of the day figures and cited
// domains, a few kilobytes per run. A recomputed document reads again only the runs whose verdict
// count moved and sums the kept shares of the others.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/text_keys.h"

namespace veltora::metrics {

// Daily figures and cited domains need every analysed answer of the project; one pass over them
// reads each answer row once.
struct DayFigures {
  int64_t samples = 0;
  double mentioned = 0;
  int64_t ranked = 0;
  double rank_sum = 0;
  double sentiment = 0;
  int64_t first = 0;
  int64_t top3 = 0;
  int64_t positive = 0;
};

// The answer pass's counts of one run. Rows of runs, answers and verdicts are only ever added (or
// removed with their project), so a run whose verdict rows number what they did when it was read
// holds the same verdicts: the document's cache keeps each run's counts and reads again only the
// runs whose count moved, typically the one being probed or analysed.
struct RunFigures {
  std::string provider;
  int64_t verdicts = 0;                              // verdict rows the pass met
  std::vector<std::pair<int64_t, DayFigures>> days;  // by UTC day
  std::vector<std::pair<uint32_t, int64_t>> cited;   // (domain number of the project, occurrences)
};
using RunFiguresPtr = std::shared_ptr<const RunFigures>;

// The kept runs of every project whose document the cache holds. Entries of deleted runs go at the
// project's next pass; those of deleted projects stay until exit, like the cache's documents.
struct RunFiguresMemo {
  struct Project {
    std::vector<std::string> domain_names;  // by domain number
    TextMap<uint32_t> domain_numbers;
    std::unordered_map<std::string, RunFiguresPtr> runs;  // by run id
  };
  std::mutex mutex;
  std::unordered_map<std::string, Project> projects;
};
// The kept runs of this process.
RunFiguresMemo& run_figures_memo();


}  // namespace veltora::metrics

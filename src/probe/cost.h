#pragma once
// Price estimates of probe calls from fixed per-call token assumptions and the catalogue prices.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platforms/catalog.h"

namespace veltora::probe {

struct PlatformCostEstimate {
  std::string platform_id;
  std::string breakdown;  // one-line explanation of the figure
  uint64_t calls = 0;
  double est_cost = 0.0;  // yuan, not rounded
};

PlatformCostEstimate estimate_platform_cost(const platforms::PlatformSpec& platform, uint64_t questions, uint64_t samples);

// One line {"platformId","calls","estCost","breakdown"} per catalogue id, in the ids' order;
// unknown ids are skipped.
nlohmann::json estimate_lines(const std::vector<std::string>& platform_ids, uint64_t questions, uint64_t samples);

// {"lines": estimate_lines(...), "total": sum of the lines' costs}; null for a non-finite figure.
nlohmann::json estimate_probe_cost(const std::vector<std::string>& platform_ids, uint64_t questions,
                                   uint64_t samples);

}  // namespace veltora::probe

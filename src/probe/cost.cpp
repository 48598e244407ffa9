/*
 * Estimates what a round of calls costs by multiplying the call count by assumed token volumes,
 * catalogue prices and a per-call fee. Each platform's estimate becomes a JSON line, and the total
 * is summed from those lines, so both show the same figures. Nothing is measured or stored.
 */
#include "probe/cost.h"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/json_util.h"
#include "core/numfmt.h"

namespace veltora::probe {
namespace {

// The output count comes first. The braces in tokens_per_call and the structured binding in
// estimate_platform_cost depend on this order: {2000, 60} is 2000 out and 60 in.
struct TokenAssumption {
  uint64_t out_tokens;
  uint64_t in_tokens;
};

TokenAssumption tokens_per_call(std::string_view id) {
  if (id == "ark") return {2000, 60};
  if (id == "qwen") return {4400, 6200};
  if (id == "kimi") return {1500, 60};
  if (id == "wenxin") return {1200, 60};
  if (id == "deepseek") return {1000, 6000};
  return {1000, 60};
}

}  // namespace

PlatformCostEstimate estimate_platform_cost(const platforms::PlatformSpec& platform, uint64_t questions, uint64_t samples) {
  // Saturate rather than wrap: a wrapped product would price a huge round as almost free.
  uint64_t calls = 0;
  if (__builtin_mul_overflow(questions, samples, &calls)) calls = UINT64_MAX;
  const auto [out_tokens, in_tokens] = tokens_per_call(platform.id);
  const double n = static_cast<double>(calls);
  // Token prices are per million, the fee per call. With 10 questions, 3 samples, 60 tokens in and
  // 1000 out, prices of 1 and 2 and no fee give 30 × (60 + 2000) / 1,000,000 = 0.0618.
  const double cost = n * platform.call_fee +
                      n * (static_cast<double>(in_tokens) * platform.in_price +
                           static_cast<double>(out_tokens) * platform.out_price) /
                          1'000'000.0;
  const std::string fee = platform.call_fee > 0 ? fmt::format(" + 插件费 ¥{}/次", plain_number(platform.call_fee)) : "";
  return PlatformCostEstimate{
      std::string(platform.id),
      fmt::format("{} 次调用 × (输入 {} tok × ¥{}/M + 输出 {} tok × ¥{}/M)/1M{}", calls, in_tokens,
                  plain_number(platform.in_price), out_tokens, plain_number(platform.out_price), fee),
      calls,
      cost,
  };
}

nlohmann::json estimate_lines(const std::vector<std::string>& platform_ids, uint64_t questions, uint64_t samples) {
  nlohmann::json lines = nlohmann::json::array();
  for (const auto& id : platform_ids) {
    const platforms::PlatformSpec* platform = platforms::platform_by_id(id);
    // Skipped ids add nothing to the total; an id given twice yields two lines and is counted
    // twice.
    if (platform == nullptr) continue;
    auto estimate = estimate_platform_cost(*platform, questions, samples);
    lines.push_back({{"platformId", estimate.platform_id},
                     {"calls", estimate.calls},
                     {"estCost", finite_or_null(estimate.est_cost)},
                     {"breakdown", estimate.breakdown}});
  }
  return lines;
}

nlohmann::json estimate_probe_cost(const std::vector<std::string>& platform_ids, uint64_t questions,
                                   uint64_t samples) {
  nlohmann::json lines = estimate_lines(platform_ids, questions, samples);
  double total = 0.0;
  for (const auto& line : lines) {
    // A line whose cost is null (not finite) makes the sum non-finite as well.
    total += line["estCost"].is_number() ? line["estCost"].get<double>() : NAN;
  }
  return {{"lines", std::move(lines)}, {"total", finite_or_null(total)}};
}

}  // namespace veltora::probe

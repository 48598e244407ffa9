#include "database/repos/probe_runs.h"

#include <algorithm>
#include <limits>

#include "core/clock.h"

namespace veltora::db {
namespace {

// Token totals are stored as signed 64-bit; a sum beyond that saturates instead of turning negative.
int64_t stored_count(uint64_t n) {
  return static_cast<int64_t>(std::min<uint64_t>(n, std::numeric_limits<int64_t>::max()));
}

}  // namespace

void finish_probe_run(DbPool& pool, const std::string& run_id, const std::string& status, uint64_t tokens_in,
                      uint64_t tokens_out, double estimated_cost) {
  pool.execute(
      "UPDATE probe_runs SET status = ?, total_tokens_in = ?, total_tokens_out = ?, estimated_cost = ?, finished_at = ? "
      "WHERE id = ?",
      status, stored_count(tokens_in), stored_count(tokens_out), estimated_cost, unix_now(), run_id);
}

void add_to_resumed_run(DbPool& pool, const std::string& run_id, const std::string& status, uint64_t tokens_in,
                        uint64_t tokens_out, double cost) {
  pool.execute(
      "UPDATE probe_runs SET status = ?, total_tokens_in = total_tokens_in + ?, total_tokens_out = total_tokens_out + ?, "
      "estimated_cost = estimated_cost + ?, finished_at = ? WHERE id = ?",
      status, stored_count(tokens_in), stored_count(tokens_out), cost, unix_now(), run_id);
}

}  // namespace veltora::db

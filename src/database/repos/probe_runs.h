#pragma once

#include <cstdint>
#include <string>

#include "database/pool.h"

namespace veltora::db {

// The final update of one platform's probe run: status, token totals and cost replace the stored
// values; finished_at is now. An unknown run id changes nothing.
void finish_probe_run(DbPool& pool, const std::string& run_id, const std::string& status, uint64_t tokens_in,
                      uint64_t tokens_out, double estimated_cost);

// The end of a resumed run: status and finish time replaced, tokens and cost added to the totals.
void add_to_resumed_run(DbPool& pool, const std::string& run_id, const std::string& status, uint64_t tokens_in,
                        uint64_t tokens_out, double cost);

}  // namespace veltora::db

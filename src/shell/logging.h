#pragma once
// Setting up the process-wide log pipeline (see core/log.h for emitting).

#include <cstdint>
#include <cstdio>
#include <memory>

#include "core/data_dir.h"
#include "shell/log_pipeline.h"

namespace veltora::logging {

// The desktop program: filter from VLTR_LOG, lines to standard output (coloured unless NO_COLOR
// is non-empty) and to logs/app.log.YYYY-MM-DD (UTC) in the data directory through the lossy
// queue. Call once, first thing in main, before other threads exist. Never fails.
void init_logging();

// `cv` and `cv_mcp`, whose standard output carries their answers: the same filter (with its own
// fallback level), lines to standard error only, no file. Call once, first thing in main.
void init_console_logging(Level fallback = Level::Info);

// Lines the process-wide pipeline dropped because its queue was full.
uint64_t dropped_lines() noexcept;

// Waits until the day's file holds every line queued so far. Only for a start that ends before it
// serves: its reason must reach the file, which the process's end does not wait for.
void flush_file_lines();

// The desktop pipeline for a resolved (or failed) data directory; writes the "[Log]" message
// to `err` when the log folder cannot be created. Exposed for tests.
std::unique_ptr<LogPipeline> build_app_pipeline(LogFilter filter, const DataDirResult& data_dir, FILE* console,
                                                bool color, LogClock clock = {}, FILE* err = stderr);

// True unless NO_COLOR is set to a non-empty value.
bool color_allowed();

}  // namespace veltora::logging

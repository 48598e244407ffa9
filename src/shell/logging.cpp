#include "shell/logging.h"

#include <csignal>
#include <cstdlib>

#include <unistd.h>

#include "core/log.h"

namespace veltora::logging {
namespace {

// Installed once and never destroyed: the writer thread lives until the process ends.
std::atomic<LogPipeline*> g_pipeline{nullptr};

// Before any set-up: the `info` filter, standard error only (standard output may carry a
// console program's answer).
LogPipeline& fallback_pipeline() {
  static LogPipeline* pipeline = [] {
    LogPipelineOptions options;
    options.console = stderr;
    options.err = nullptr;
    return new LogPipeline(std::move(options));
  }();
  return *pipeline;
}

LogPipeline& current() {
  LogPipeline* pipeline = g_pipeline.load(std::memory_order_acquire);
  return pipeline != nullptr ? *pipeline : fallback_pipeline();
}

void install(std::unique_ptr<LogPipeline> pipeline) {
  // A write to a closed standard output must fail with EPIPE, not end the process; a write past the
  // file-size limit must fail with EFBIG (and answer its call), not end it either.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  LogPipeline* expected = nullptr;
  if (g_pipeline.compare_exchange_strong(expected, pipeline.get(), std::memory_order_acq_rel)) {
    pipeline.release();
  }
}

void report(FILE* err, const std::string& text) {
  if (err != nullptr) std::fwrite(text.data(), 1, text.size(), err);
}

}  // namespace

bool enabled(Level level, std::string_view target) noexcept { return current().enabled(level, target); }

void emit(Level level, std::string_view target, std::string_view message) noexcept {
  current().emit(level, target, message);
}

uint64_t dropped_lines() noexcept { return current().dropped_lines(); }

void flush_file_lines() { current().flush(); }

bool color_allowed() {
  const char* no_color = std::getenv("NO_COLOR");
  return no_color == nullptr || no_color[0] == '\0';
}

std::unique_ptr<LogPipeline> build_app_pipeline(LogFilter filter, const DataDirResult& data_dir, FILE* console,
                                                bool color, LogClock clock, FILE* err) {
  LogPipelineOptions options;
  options.filter = std::move(filter);
  options.console = console;
  options.console_color = color;
  options.clock = clock;
  options.err = err;
  if (data_dir.ok()) {
    std::filesystem::path logs = *data_dir / "logs";
    std::error_code ec = create_private_dirs(logs);
    if (ec) report(err, fmt::format("[Log] 日志目录创建失败（{}）：{}\n", logs.string(), os_error_text(ec)));
    // Without an openable file the run goes on with the console only.
    auto file = std::make_unique<DailyLogFile>(logs, "app.log", clock, err);
    if (file->is_open()) {
      options.file = std::move(file);
    } else if (!ec) {
      report(err, fmt::format("[Log] 日志文件打开失败（{}）：{}\n", file->current_path().string(), file->open_error()));
    }
  }
  return std::make_unique<LogPipeline>(std::move(options));
}

void init_logging() {
  LogFilter filter = log_filter_from_env();
  DataDirResult data_dir = resolve_data_dir();  // a failure means: no file output, no word
  install(build_app_pipeline(std::move(filter), data_dir, stdout, color_allowed()));
}

void init_console_logging(Level fallback) {
  LogPipelineOptions options;
  options.filter = log_filter_from_env(fallback);
  options.console = stderr;
  options.console_color = color_allowed() && ::isatty(STDERR_FILENO) == 1;
  options.err = nullptr;
  install(std::make_unique<LogPipeline>(std::move(options)));
}

}  // namespace veltora::logging

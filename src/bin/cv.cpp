#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "auth/vault.h"
#include "cli/console_io.h"
#include "cli/cv_cli.h"
#include "core/clock.h"
#include "core/data_dir.h"
#include "core/thread_name.h"
#include "process/panic_log.h"
#include "shell/logging.h"

namespace {

void write_err(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Ends at once with the code: nothing is torn down, nothing else runs.
[[noreturn]] void finish(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace veltora;
  // Standard output carries the document only: log lines go to standard error, warnings and
  // errors unless VLTR_LOG says otherwise.
  logging::init_console_logging(logging::Level::Warn);
  set_current_thread_name("main");
  auth::use_console_data_dir_for_key_file();

  cli::CvParse parsed = cli::parse_cv_command_line(argc, argv);
  if (!parsed.cli) {
    if (!parsed.out.empty()) cli::write_all(STDOUT_FILENO, parsed.out);
    if (!parsed.err.empty()) write_err(parsed.err);
    finish(parsed.exit_code);
  }
  try {
    auto text = cli::run_read_command(*parsed.cli, unix_now());
    if (!text) {
      write_err("错误：" + text.error().message + "\n");
      finish(cli::cli_exit_code(text.error().kind));
    }
    if (!cli::write_all(STDOUT_FILENO, *text)) {
      write_err("错误：写入标准输出失败：" + os_error_text(std::error_code(errno, std::generic_category())) + "\n");
      finish(1);
    }
  } catch (const Panic& p) {
    record_fault(p.what(), p.where());
    std::abort();
  } catch (const std::exception& e) {
    record_fault(e.what());
    std::abort();
  }
  finish(0);
}

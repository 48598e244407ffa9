#pragma once
// The real cv_mcp program as a child process over pipes, and databases made by the desktop
// program's own start-up for it to find.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/crypto.h"

namespace veltora::cli::test {

class McpChild {
 public:
  // `env` overrides the inherited environment (nullopt removes a variable); `cwd` is the working
  // directory of the child (empty: ours); `launcher`, when given, is the program and arguments that
  // start cv_mcp (its path appended), replacing itself by it.
  explicit McpChild(const std::map<std::string, std::optional<std::string>>& env,
                    const std::filesystem::path& cwd = {}, const std::vector<std::string>& launcher = {});
  ~McpChild();
  McpChild(const McpChild&) = delete;
  McpChild& operator=(const McpChild&) = delete;

  // Writes one line (a LF is appended) and reads one answer line; fails the test after 30 s.
  nlohmann::json call(const nlohmann::json& request);
  // The text and error flag of a tools/call answer.
  struct ToolText {
    std::string text;
    bool is_error = false;
  };
  ToolText call_tool(const std::string& name, const nlohmann::json& arguments = nlohmann::json::object());

  // Raw bytes to standard input (no LF added), and the next answer line, for framing tests.
  void write_raw(std::string_view bytes);
  nlohmann::json next_answer();
  pid_t pid() const { return pid_; }

  // Closes standard input and waits; the exit status and what was left on standard error.
  struct Ended {
    int status = -1;  // exit code, or -1 when killed by a signal
    std::string err;
  };
  Ended finish();
  // Waits for the process to end by itself (a signal sent to it, say), its input still open.
  Ended wait_exit();

 private:
  std::string read_line();

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string pending_;
  int next_id_ = 1;
};

// One run of a program to its end: `input` on standard input, then it is closed.
struct ProgramRun {
  int status = -1;  // exit code, or -(signal number) when a signal ended it
  std::string out;
  std::string err;
};
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::optional<std::string>>& env = {},
                       const std::string& input = {});

// The cv program of this build.
std::string cv_path();

// A data base folder B holding B/veltora/corvane.db made by the desktop program's start-up
// (schema 22, the default project), with its pool closed again.
void make_database(const std::filesystem::path& base);

// The master key made as the desktop program makes it (in the key file the environment names), after
// which this process may only load keys again, as the console programs do.
auth::MasterKey make_desktop_master_key();

}  // namespace veltora::cli::test

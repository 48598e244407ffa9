#pragma once
// The command-line tool `cv`: its command line and one read run.
//
//   auto parsed = cli::parse_cv_command_line(argc, argv);
//   if (!parsed.cli) { print parsed.out / parsed.err; exit(parsed.exit_code); }
//   auto text = cli::run_read_command(*parsed.cli, unix_now());   // the document and its LF
//   if (!text) { "错误：" + text.error().message on stderr; exit(cli_exit_code(text.error().kind)); }
//
// Threads: none of its own; everything runs on the caller's thread.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "cli/read_ops.h"
#include "core/expected.h"

namespace veltora::cli {

// What a subcommand runs: one of the two reads without a project, or a project read.
enum class CvCommand { Meta, Projects, ProjectRead };

// A parsed command line.
struct Cli {
  std::optional<std::string> project;  // --project / -p as typed
  CvCommand command = CvCommand::Meta;
  ReadOp read = ReadOp::Overview;  // with ProjectRead
  ReadParams params;               // --days or --limit (default 30 or 20), --id
  bool pretty = false;
};

// The outcome of parsing: the command line, or what to print and the exit code (0 for help and
// version on standard output, 2 for every refusal on standard error).
struct CvParse {
  std::optional<Cli> cli;
  int exit_code = 0;
  std::string out;
  std::string err;
};

CvParse parse_cv_command_line(int argc, const char* const* argv);

enum class CliErrorKind { Query, DataUnavailable, ProjectSelection };

struct CliFailure {
  CliErrorKind kind;
  std::string message;
};

// 1, 4 and 5.
int cli_exit_code(CliErrorKind kind);

// The document as cv prints it, without the final LF: compact, or with `pretty` indented by two
// spaces per level with ": " after keys and {} / [] for empty values. Raw UTF-8 either way; the
// same number forms and escapes as every other JSON text of the console programs.
std::string dump_document(const nlohmann::json& document, bool pretty);

// Opens the database read-only, selects the project when the subcommand needs one and runs its
// read: the JSON text (compact, or indented with `pretty`) followed by LF. Internal faults (a
// Panic) propagate; every other failure is a CliFailure.
Expected<std::string, CliFailure> run_read_command(const Cli& cli, std::int64_t now);

}  // namespace veltora::cli

#pragma once
// The command router: every named call of the front end (except `plugin:` facilities) goes through
// `route_command`, which looks the name up in a table fixed at build time, decodes the keyed arguments
// and runs the handler, in place for the few synchronous commands and as a detached task on the shared
// runtime for all others. Each call is answered exactly once.
//
// Adding a command (the whole recipe):
//   1. Write the handler in src/commands/<group>.cpp:
//        nlohmann::json list_projects(CommandContext& ctx, const CommandArgs&) {
//          nlohmann::json out = nlohmann::json::array();
//          for (const auto& p : projects::list_projects(ctx.pool())) {  // domain code, no JSON decoding there
//            out.push_back({{"id", p.id}, {"name", p.name}, {"brandName", p.brand_name}});
//          }
//          return out;
//        }
//      Read decoded arguments by key: args.text("projectId"), args.opt_flag("brief"), args.integer("limit"),
//      args.count("n"), args.number("x"), args.opt_number("y"), args.texts("ids"), args.opt_texts("tags"), args.structured("record"),
//      args.opt_structured("filter"), args.value("value").
//      The router has already checked presence and type, so these accessors do not fail for declared keys.
//      A structured argument is decoded by the handler; when that fails, throw ctx.invalid_args(key, reason).
//      To fail with a text the page shows, throw CommandError("项目不存在") (domain code throws Refusal,
//      core/refusal.h; database errors show their text too). Every other exception is a fault: it goes to
//      the fault record and the call is answered "内部错误：…".
//   2. List it in the group's table in the same file (keep names sorted for readers, not for the router):
//        const CommandEntry kProjectCommands[] = {
//          {"list_projects", RunMode::Task, Managed::State, list_projects, {}},
//          {"get_project", RunMode::Task, Managed::State, get_project, {{"projectId", ArgKind::Text}}},
//          {"import_questions", RunMode::Task, Managed::State, import_questions, {...}, BodySize::Large},
//        };
//        std::span<const CommandEntry> project_commands() { return kProjectCommands; }
//   3. A new group also adds its span function to src/commands/groups.h and one line to the group list in
//      src/shell/command_table.cpp.
// A command whose body may carry a pasted article, document, question list or rule pack says
// BodySize::Large (command_limits.h). The page's wrappers are checked against these rows (names, keys,
// kinds) by frontend/src/api/commandContract.test.ts.
// Arguments are decoded in the listed order and the first failing key answers the call, so list them in
// the handler's parameter order. Managed::Pool belongs only to the content-factory (cf_) commands that
// take the pool by itself; every other command that needs the database declares Managed::State (the
// not-managed answer names that field) and may still read ctx.pool().
// Emitting an event from anywhere: see process/events.h.

#include <nlohmann/json_fwd.hpp>

#include <any>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"  // encoded_json: a result that is already JSON text, sent as it stands
#include "core/refusal.h"
#include "router/command_limits.h"

namespace veltora {

struct AppState;
namespace db {
class DbPool;
}

// A refusal raised by a command handler itself (see core/refusal.h).
class CommandError : public Refusal {
 public:
  using Refusal::Refusal;
};

enum class ArgKind {
  Text,
  OptText,
  Flag,
  OptFlag,
  Integer,
  OptInteger,
  Count,  // non-negative, unsigned 64-bit
  Number,
  OptNumber,
  Texts,
  OptTexts,
  Structured,     // an object or array, decoded by the handler
  OptStructured,  // as Structured; absent or null is none
  Value,          // any JSON value but null, checked by the handler
};

enum class RunMode { Sync, Task };
enum class Managed { None, State, Pool };

struct ArgSpec {
  const char* key;
  ArgKind kind;
};

class CommandContext;
class CommandArgs;
using CommandHandler = nlohmann::json (*)(CommandContext&, const CommandArgs&);

// Fixed-size argument list so table entries stay aggregates initialised in place.
inline constexpr std::size_t kMaxCommandArgs = 12;

struct CommandEntry {
  std::string_view name;
  RunMode mode;
  Managed managed;
  CommandHandler handler;
  ArgSpec args[kMaxCommandArgs] = {};
  BodySize body = BodySize::Small;
  std::size_t arg_count() const;
};

// Arguments after decoding; accessors for keys the entry declares.
class CommandArgs {
 public:
  CommandArgs();
  ~CommandArgs();
  CommandArgs(CommandArgs&&) noexcept;
  CommandArgs& operator=(CommandArgs&&) noexcept;

  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<bool> opt_flag(std::string_view key) const;
  int64_t integer(std::string_view key) const;
  std::optional<int64_t> opt_integer(std::string_view key) const;
  uint64_t count(std::string_view key) const;
  double number(std::string_view key) const;
  std::optional<double> opt_number(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  std::optional<std::vector<std::string>> opt_texts(std::string_view key) const;
  const nlohmann::json& structured(std::string_view key) const;
  // Null when the optional structured key was absent or null.
  const nlohmann::json* opt_structured(std::string_view key) const;
  const nlohmann::json& value(std::string_view key) const;

 private:
  friend class CommandArgsBuilder;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What a handler sees besides its arguments.
class CommandContext {
 public:
  CommandContext(std::string_view name, std::shared_ptr<AppState> state, std::string window_label,
                 const std::any* claim = nullptr);
  std::string_view name() const { return name_; }
  // The label of the window that sent the call ("main" for the main page).
  const std::string& window_label() const { return window_label_; }
  // Only valid for entries that declare Managed::State / Managed::Pool (the router checked presence).
  AppState& state() const;
  db::DbPool& pool() const;
  bool has_state() const { return state_ != nullptr; }
  // For Managed::None commands that use the database when it opened: null when it did not.
  db::DbPool* optional_pool() const;
  // The router's answer for a key the handler could not decode further (structured arguments):
  //   throw ctx.invalid_args("task", "unknown field `kind`");
  CommandError invalid_args(std::string_view key, std::string_view reason) const;
  // What the caller took for this call (CommandCall::claim), if it is a T.
  template <class T>
  const T* claim() const {
    return claim_ != nullptr ? std::any_cast<T>(claim_) : nullptr;
  }

 private:
  std::string_view name_;
  std::shared_ptr<AppState> state_;
  std::string window_label_;
  const std::any* claim_ = nullptr;
};

// The argument payload of a call: normally a JSON value, or a raw byte body.
struct CommandPayload;

enum class AnswerKind { Ok, Error, Fault };

// One answer: for Ok the JSON text of the result, otherwise the JSON string of the error text.
struct CommandAnswer {
  AnswerKind kind = AnswerKind::Ok;
  std::string body;
};

// One-shot answer channel. Moving transfers the duty; a responder destroyed unused answers with a fault,
// so no call is ever left without its answer.
class Responder {
 public:
  using Sink = std::function<void(CommandAnswer)>;
  Responder() = default;
  explicit Responder(Sink sink);
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void answer(CommandAnswer answer);
  void ok(const nlohmann::json& result);  // ill-formed UTF-8 in the result is written as U+FFFD
  void ok(nlohmann::json&& result);       // the text of an encoded_json result is moved, not copied
  void error(std::string_view text);
  void fault(std::string_view text);
  bool answered() const { return !sink_; }

 private:
  Sink sink_;
};

struct CommandCall {
  std::string name;
  std::shared_ptr<CommandPayload> payload;
  std::string window_label = "main";
  Responder responder;
  // What the caller took for this call before handing it over (the bridge: a large lint's place in
  // line), kept until the call is done; the handler finds it through CommandContext::claim.
  std::any claim;
};

std::shared_ptr<CommandPayload> json_payload(nlohmann::json value);
std::shared_ptr<CommandPayload> bytes_payload(std::string bytes);
// The JSON value of a payload (a binary value for a bytes payload).
const nlohmann::json& payload_json(const CommandPayload& payload);
bool payload_is_bytes(const CommandPayload& payload);

// The router over one table, with the managed values of this run (null when the database start-up failed)
// and the runner of task commands.
class CommandRouter {
 public:
  using Spawn = std::function<void(std::function<void()>)>;
  CommandRouter(std::vector<std::span<const CommandEntry>> groups, std::shared_ptr<AppState> state,
                Spawn spawn);
  ~CommandRouter();
  CommandRouter(const CommandRouter&) = delete;
  CommandRouter& operator=(const CommandRouter&) = delete;

  // Handled: the call belongs to the router and is (or will be) answered. Not handled: the name is not a
  // command; the call is handed back untouched through `call` for the caller to answer.
  bool route(CommandCall& call) const;
  const CommandEntry* find(std::string_view name) const;
  // Every entry, sorted by name.
  const std::vector<const CommandEntry*>& entries() const { return sorted_; }

 private:
  std::vector<const CommandEntry*> sorted_;
  std::shared_ptr<AppState> state_;
  Spawn spawn_;
};

// "Command {name} not found": the answer to a name the router did not take.
std::string command_not_found_text(std::string_view name);

// Runs a command end to end in the calling thread (managed value check, decoding, handler, answer).
// Exposed for the router's task runner and for tests.
void run_command(const CommandEntry& entry, CommandCall& call, const std::shared_ptr<AppState>& state);

}  // namespace veltora

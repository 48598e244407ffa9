/*
 * Takes a named command call to its handler and sends the outcome back through the call's
 * responder. CommandRouter::route looks the name up in a sorted table and runs the entry at once
 * or hands it to the spawn function. run_command then checks that the needed state exists, decodes
 * the arguments against the entry's specs, calls the handler and answers with its result or a
 * classified failure. A responder gives at most one answer, and one destroyed while still
 * unanswered sends a fault.
 */
#include "router/command_router.h"

#include "router/command_limits.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <vector>

#include "core/json_util.h"
#include "core/log.h"
#include "database/sqlite.h"
#include "database/failure_policy.h"
#include "router/app_state.h"

namespace veltora {

using nlohmann::json;

// The flag sits beside the value so that decode_args can refuse bytes for a command that declares
// arguments.
struct CommandPayload {
  bool is_bytes = false;
  json value;
};

std::shared_ptr<CommandPayload> json_payload(json value) {
  auto payload = std::make_shared<CommandPayload>();
  payload->value = std::move(value);
  return payload;
}

// The bytes are copied into a JSON binary value without any text decoding, so zero bytes and
// ill-formed UTF-8 are kept.
std::shared_ptr<CommandPayload> bytes_payload(std::string bytes) {
  auto payload = std::make_shared<CommandPayload>();
  payload->is_bytes = true;
  payload->value = json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  return payload;
}

const json& payload_json(const CommandPayload& payload) { return payload.value; }
bool payload_is_bytes(const CommandPayload& payload) { return payload.is_bytes; }

// Counting stops at the first null key, so specs have to fill the array from the front; one placed
// after a gap would never be decoded.
std::size_t CommandEntry::arg_count() const {
  std::size_t n = 0;
  while (n < kMaxCommandArgs && args[n].key != nullptr) ++n;
  return n;
}

// ---- decoded arguments ----

struct CommandArgs::Impl {
  // Keys point into the static table; values are the accepted JSON (null for an absent optional).
  std::vector<std::pair<std::string_view, json>> values;

  // A linear search over the few declared arguments. The reference stays valid until the arguments
  // are destroyed or another value is added.
  const json& get(std::string_view key) const {
    for (const auto& [k, v] : values) {
      if (k == key) return v;
    }
    // A key the table does not declare is a mistake in the handler, not in the call. The exception
    // ends in run_command's catch block.
    throw std::logic_error(fmt::format("argument `{}` is not declared by this command", key));
  }
};

CommandArgs::CommandArgs() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
CommandArgs::~CommandArgs() = default;
CommandArgs::CommandArgs(CommandArgs&&) noexcept = default;
CommandArgs& CommandArgs::operator=(CommandArgs&&) noexcept = default;

// The plain getters count on check_value having matched the declared kind. Used on an optional
// argument that is null, they throw a JSON type error, so optional kinds go through the opt_
// getters.
std::string CommandArgs::text(std::string_view key) const { return impl_->get(key).get<std::string>(); }
std::optional<std::string> CommandArgs::opt_text(std::string_view key) const {
  const json& v = impl_->get(key);
  // Null stands for both a missing key and an explicit null; a handler cannot tell them apart.
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}
bool CommandArgs::flag(std::string_view key) const { return impl_->get(key).get<bool>(); }
std::optional<bool> CommandArgs::opt_flag(std::string_view key) const {
  const json& v = impl_->get(key);
  if (v.is_null()) return std::nullopt;
  return v.get<bool>();
}
// The JSON library converts between integer types without a range check, so the limits enforced in
// check_value are what keeps this value and count() exact.
int64_t CommandArgs::integer(std::string_view key) const { return impl_->get(key).get<int64_t>(); }
std::optional<int64_t> CommandArgs::opt_integer(std::string_view key) const {
  const json& v = impl_->get(key);
  if (v.is_null()) return std::nullopt;
  return v.get<int64_t>();
}
uint64_t CommandArgs::count(std::string_view key) const { return impl_->get(key).get<uint64_t>(); }
double CommandArgs::number(std::string_view key) const { return impl_->get(key).get<double>(); }
std::optional<double> CommandArgs::opt_number(std::string_view key) const {
  const json& v = impl_->get(key);
  if (v.is_null()) return std::nullopt;
  return v.get<double>();
}
std::vector<std::string> CommandArgs::texts(std::string_view key) const {
  return impl_->get(key).get<std::vector<std::string>>();
}
std::optional<std::vector<std::string>> CommandArgs::opt_texts(std::string_view key) const {
  const json& v = impl_->get(key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::vector<std::string>>();
}
// Returns a reference into the arguments, not a copy, so it must not outlive them.
const json& CommandArgs::structured(std::string_view key) const { return impl_->get(key); }
const json& CommandArgs::value(std::string_view key) const { return impl_->get(key); }
const json* CommandArgs::opt_structured(std::string_view key) const {
  const json& v = impl_->get(key);
  return v.is_null() ? nullptr : &v;
}

// The one way decode_args fills the private list. The key is stored as a view and therefore has to
// point into the static command table.
class CommandArgsBuilder {
 public:
  static void add(CommandArgs& args, std::string_view key, json value) {
    args.impl_->values.emplace_back(key, std::move(value));
  }
};

// ---- context ----

CommandContext::CommandContext(std::string_view name, std::shared_ptr<AppState> state,
                               std::string window_label, const std::any* claim)
    : name_(name), state_(std::move(state)), window_label_(std::move(window_label)), claim_(claim) {}

AppState& CommandContext::state() const {
  // run_command already turns away entries that declare managed state when there is none. This
  // catches a handler that asks for state although its entry declares Managed::None.
  if (!state_) throw std::logic_error("command context has no application state");
  return *state_;
}

db::DbPool& CommandContext::pool() const { return state().db; }
db::DbPool* CommandContext::optional_pool() const { return state_ ? &state_->db : nullptr; }

CommandError CommandContext::invalid_args(std::string_view key, std::string_view reason) const {
  return CommandError(fmt::format("invalid args `{}` for command `{}`: {}", key, name_, reason));
}

// ---- responder ----

Responder::Responder(Sink sink) : sink_(std::move(sink)) {}
// exchange leaves the source definitely empty, which a plain move of a std::function does not
// promise. Otherwise the source's destructor could send a second answer.
Responder::Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The call this object still holds is answered before its sink is replaced; otherwise its
    // caller would get no reply.
    if (sink_) fault("内部错误：命令未作答");
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}
// Covers handlers and queued tasks that go away without an answer, for example when a spawned task
// is dropped before it runs.
Responder::~Responder() {
  if (sink_) fault("内部错误：命令未作答");
}

void Responder::answer(CommandAnswer answer) {
  // The sink is taken out before it is called, so the first answer wins: a later one, or the
  // destructor, finds it empty even when the sink throws.
  Sink sink = std::exchange(sink_, nullptr);
  if (!sink) return;
  // Exceptions from the sink stop here because answer() also runs from the destructor, where one
  // that escaped would end the program.
  try {
    sink(std::move(answer));
  } catch (const std::exception& e) {
    VLOG_ERROR("veltora_lib::shell::router", "[App] 命令应答失败: {}", e.what());
  } catch (...) {
    VLOG_ERROR("veltora_lib::shell::router", "[App] 命令应答失败");
  }
}

void Responder::ok(json&& result) {
  // A result that already holds encoded JSON is sent as it is; this overload moves the text out
  // instead of copying it.
  if (std::string* text = encoded_json_text(result)) {
    answer({AnswerKind::Ok, std::move(*text)});
    return;
  }
  // The cast selects the const overload; without it the call would come back to this function
  // without end.
  ok(static_cast<const json&>(result));
}

void Responder::ok(const json& result) {
  if (const std::string* text = encoded_json_text(result)) {
    answer({AnswerKind::Ok, *text});
    return;
  }
  // Text that came from outside (a spreadsheet, a web page) may hold ill-formed UTF-8; it is answered
  // with U+FFFD in its place instead of failing every later call that lists it.
  answer({AnswerKind::Ok, dump_compact(result)});
}

void Responder::error(std::string_view text) {
  // The text is sent as a JSON string. The replace handler matters because dump would otherwise
  // throw on ill-formed UTF-8.
  answer({AnswerKind::Error, json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace)});
}

void Responder::fault(std::string_view text) {
  answer({AnswerKind::Fault, json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace)});
}

// ---- decoding ----

namespace {

// Names in the command table have to fit these bounds, since find() gives up on other lengths
// before it searches.
constexpr std::size_t kMinNameLen = 4;
constexpr std::size_t kMaxNameLen = 32;

// Whether arrays and objects nest deeper than `limit` levels, found without recursion.
bool nested_deeper_than(const json& value, std::size_t limit) {
  // The worklist lives on the heap, so very deep input cannot exhaust the call stack. With a limit
  // of 1, [1] passes, while [[1]] pushes its inner array at depth 2 and is refused.
  std::vector<std::pair<const json*, std::size_t>> stack{{&value, 1}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (!node->is_structured()) continue;
    if (depth > limit) return true;
    for (const json& child : *node) {
      if (child.is_structured()) stack.emplace_back(&child, depth + 1);
    }
  }
  return false;
}

std::string describe(const json& v) { return describe_json_value(v); }

std::string invalid_type(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

// Checks one present, non-null value against its kind; returns the reason on mismatch.
std::optional<std::string> check_value(ArgKind kind, const json& v) {
  switch (kind) {
    case ArgKind::Text:
    case ArgKind::OptText:
      if (!v.is_string()) return invalid_type(v, "a string");
      return std::nullopt;
    case ArgKind::Flag:
    case ArgKind::OptFlag:
      if (!v.is_boolean()) return invalid_type(v, "a boolean");
      return std::nullopt;
    case ArgKind::Integer:
    case ArgKind::OptInteger:
      // Tested first because the library counts unsigned values as integers too.
      // 9223372036854775808 is one above the i64 maximum and gives "invalid value", while 1.5
      // falls through to "invalid type".
      if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) {
        return fmt::format("invalid value: {}, expected i64", describe(v));
      }
      if (!v.is_number_integer()) return invalid_type(v, "i64");
      return std::nullopt;
    case ArgKind::Count:
      if (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() < 0) {
        return fmt::format("invalid value: {}, expected u64", describe(v));
      }
      // A non-negative value may be stored as signed or unsigned, and both are accepted. -1 was
      // already refused above as an invalid value; 1.5 is refused here as a wrong type.
      if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0)) {
        return invalid_type(v, "u64");
      }
      return std::nullopt;
    case ArgKind::Number:
    case ArgKind::OptNumber:
      // Integers pass as well, so 3 is read as 3.0.
      if (!v.is_number()) return invalid_type(v, "f64");
      return std::nullopt;
    case ArgKind::Texts:
    case ArgKind::OptTexts:
      if (!v.is_array()) return invalid_type(v, "a sequence");
      // The first item that is not text decides the message; an empty array passes.
      for (const json& item : v) {
        if (!item.is_string()) return invalid_type(item, "a string");
      }
      return std::nullopt;
    case ArgKind::Structured:
    case ArgKind::OptStructured:
      // Only the outer shape is checked; what the fields hold is left to the handler.
      if (!v.is_object() && !v.is_array()) return invalid_type(v, "a map or a sequence");
      return std::nullopt;
    case ArgKind::Value:
      // Null is the one value refused here. It does arrive, because decode_args passes an explicit
      // null of a required argument on to this function.
      if (v.is_null()) return invalid_type(v, "a value");
      return std::nullopt;
  }
  return std::nullopt;
}

bool is_optional(ArgKind kind) {
  return kind == ArgKind::OptText || kind == ArgKind::OptFlag || kind == ArgKind::OptInteger ||
         kind == ArgKind::OptNumber || kind == ArgKind::OptTexts || kind == ArgKind::OptStructured;
}

// Decodes every declared key in order; the first failing key yields the error text.
std::optional<std::string> decode_args(const CommandEntry& entry, const CommandPayload& payload,
                                       CommandArgs& out) {
  const std::string_view name = entry.name;
  for (std::size_t i = 0; i < entry.arg_count(); ++i) {
    const ArgSpec& arg = entry.args[i];
    const std::string_view key = arg.key;
    auto prefix = [&] { return fmt::format("invalid args `{}` for command `{}`: ", key, name); };
    // Tested inside the loop, so a command without arguments accepts a bytes payload.
    if (payload.is_bytes) {
      return prefix() + fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                    name, key);
    }
    // Stays null for a missing key and also when the payload is no object, so both count as
    // absent.
    const json* value = nullptr;
    if (payload.value.is_object()) {
      auto it = payload.value.find(key);
      if (it != payload.value.end()) value = &*it;
    }
    if (value == nullptr || value->is_null()) {
      if (is_optional(arg.kind)) {
        // Stored as null rather than left out, so that a getter finds the key instead of throwing
        // for an undeclared argument.
        CommandArgsBuilder::add(out, key, nullptr);
        continue;
      }
      // A required key that is present but null goes on to check_value, which names the type
      // mismatch instead of calling the key missing.
      if (value == nullptr) return prefix() + fmt::format("command {} missing required key {}", name, key);
    }
    if (auto reason = check_value(arg.kind, *value)) return prefix() + *reason;
    // Has to come before the copy below, which recurses through the value. check_value's own tests
    // look at most one level down, so they can run earlier.
    if (nested_deeper_than(*value, static_cast<std::size_t>(kMaxArgDepth))) return args_too_deep_text(name, key);
    CommandArgsBuilder::add(out, key, *value);
  }
  return std::nullopt;
}

// The answer when the database start-up failed, so no state was handed to the router. The wording
// is the one callers have always met and match on; there is no `.manage()` in this program.
std::string not_managed_text(std::string_view field, std::string_view name) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", field,
      name);
}

}  // namespace

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string args_too_deep_text(std::string_view name, std::string_view key) {
  if (key.empty()) return fmt::format("invalid args for command `{}`: recursion limit exceeded", name);
  return fmt::format("invalid args `{}` for command `{}`: recursion limit exceeded", key, name);
}

void run_command(const CommandEntry& entry, CommandCall& call, const std::shared_ptr<AppState>& state) {
  // Checked before decoding, so a missing state is reported even when the arguments are wrong too.
  if (entry.managed != Managed::None && !state) {
    call.responder.error(not_managed_text(entry.managed == Managed::State ? "state" : "pool", entry.name));
    return;
  }
  CommandArgs args;
  if (auto failure = decode_args(entry, *call.payload, args)) {
    call.responder.error(*failure);
    return;
  }
  // The context keeps a pointer to the call's claim, so the call has to live until the handler
  // returns.
  CommandContext ctx(entry.name, state, call.window_label, &call.claim);
  json result;
  try {
    result = entry.handler(ctx, args);
  } catch (...) {
    const Failure failure = classify_failure(std::current_exception());
    if (failure.record) {
      record_failure(failure, {"veltora_lib", fmt::format("[App] 命令 {}", entry.name),
                               fmt::format("command {}", entry.name)});
    }
    // Internal failures are answered as a fault and the others as an ordinary error, so the caller
    // can tell them apart. Recording above is decided separately by `record`.
    if (failure.kind == FailureKind::Internal) {
      call.responder.fault(failure.text);
    } else {
      call.responder.error(failure.text);
    }
    return;
  }
  // Sent outside the try block, so trouble while answering is not recorded as a failure of the
  // handler.
  call.responder.ok(std::move(result));
}

// ---- router ----

CommandRouter::CommandRouter(std::vector<std::span<const CommandEntry>> groups, std::shared_ptr<AppState> state,
                             Spawn spawn)
    : state_(std::move(state)), spawn_(std::move(spawn)) {
  for (const auto& group : groups) {
    // Only pointers are kept, so the command tables have to outlive the router and must not move.
    for (const CommandEntry& entry : group) sorted_.push_back(&entry);
  }
  std::sort(sorted_.begin(), sorted_.end(), [](const CommandEntry* a, const CommandEntry* b) { return a->name < b->name; });
  // After sorting, equal names are neighbours, so one pass finds duplicates. Throwing here means a
  // router with an ambiguous table is never built.
  for (std::size_t i = 1; i < sorted_.size(); ++i) {
    if (sorted_[i]->name == sorted_[i - 1]->name) {
      throw std::logic_error(fmt::format("command `{}` is listed twice", sorted_[i]->name));
    }
  }
}

CommandRouter::~CommandRouter() = default;

const CommandEntry* CommandRouter::find(std::string_view name) const {
  if (name.size() < kMinNameLen || name.size() > kMaxNameLen) return nullptr;
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), name,
                             [](const CommandEntry* e, std::string_view n) { return e->name < n; });
  // lower_bound gives the first name not less than the one sought, which may be a different
  // command, hence the second comparison.
  if (it == sorted_.end() || (*it)->name != name) return nullptr;
  return *it;
}

bool CommandRouter::route(CommandCall& call) const {
  const CommandEntry* entry = find(call.name);
  // The call is left untouched on false, so the caller still holds the responder and has to
  // answer. On true the answer is taken care of here, and a spawned call has been moved from.
  if (entry == nullptr) return false;
  if (entry->mode == RunMode::Sync) {
    run_command(*entry, call, state_);
    return true;
  }
  // The responder inside the call can only be moved, so a lambda holding the call itself could not
  // be copied; a shared pointer allows that. The task keeps its own share of the state and does
  // not refer to the router.
  auto task_call = std::make_shared<CommandCall>(std::move(call));
  spawn_([entry, task_call, state = state_] { run_command(*entry, *task_call, state); });
  return true;
}

}  // namespace veltora

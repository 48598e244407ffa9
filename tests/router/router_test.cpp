// The command router over a small table: name matching, argument decoding per kind, managed values,
// handler errors and faults, and task hand-off.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string_view>

#include "commands/groups.h"
#include "router/app_state.h"
#include "router/command_router.h"
#include "shell/command_table.h"

namespace veltora {
namespace {

using nlohmann::json;

// Sends calls through a CommandRouter and checks the JSON text and the kind of the answer each one
// gets. A call is looked up by exact name, its managed value is checked, its arguments are decoded
// in table order, and the handler's result or exception reaches the caller through the responder.
// The first tests join the shell commands with a small table of handlers and choose the task
// runner themselves: inline, queued or dropping. The later ones install the application's own
// table with no state, so they share one process-wide router.
json echo_all(CommandContext&, const CommandArgs& a) {
  auto opt = [](const auto& o) -> json { return o ? json(*o) : json(nullptr); };
  return {{"t", a.text("t")},          {"ot", opt(a.opt_text("ot"))},       {"f", a.flag("f")},
          {"of", opt(a.opt_flag("of"))}, {"i", a.integer("i")},             {"oi", opt(a.opt_integer("oi"))},
          {"c", a.count("c")},           {"n", a.number("n")},              {"l", a.texts("l")},
          {"ol", opt(a.opt_texts("ol"))}, {"s", a.structured("s")}};
}

// Returns a marker text instead of null, so a test can tell that the handler ran and saw no value.
json only_optional(CommandContext&, const CommandArgs& a) {
  auto v = a.opt_text("maybe");
  return v ? json(*v) : json("absent");
}

// A CommandError is an expected refusal: its text becomes the body of an Error answer unchanged.
json fails(CommandContext&, const CommandArgs&) { throw CommandError("项目不存在"); }
// Any exception type other than CommandError would do here; it has to come back as a Fault and
// leave a record on stderr.
json faults(CommandContext&, const CommandArgs&) { throw std::out_of_range("index 7 out of range"); }
// Neither byte can occur in UTF-8, so the result cannot be serialised as it stands; each one is
// answered as U+FFFD.
json bad_utf8(CommandContext&, const CommandArgs&) { return std::string("\xff\xfe"); }
// The calls in these tests pass no state, so the managed-value check answers before this handler
// is reached.
json state_ok(CommandContext& ctx, const CommandArgs&) { return ctx.has_state(); }
// Decoding a Structured argument checks that it is an object or array and not nested too deeply;
// its fields are left to the handler. An array gets the same refusal as an object without the
// field, because contains is false for it. ctx.invalid_args gives the refusal the same form as the
// router's own decoding errors.
json needs_kind(CommandContext& ctx, const CommandArgs& a) {
  if (!a.structured("task").contains("kind")) throw ctx.invalid_args("task", "missing field `kind`");
  return a.structured("task")["kind"];
}

// The order of the keys matters: decoding stops at the first one that fails, and that key is named
// in the error. Names must also differ from those in shell_commands(), since the router's
// constructor throws on a duplicate when the two tables are joined.
const CommandEntry kTestCommands[] = {
    {"echo_all",
     RunMode::Sync,
     Managed::None,
     echo_all,
     {{"t", ArgKind::Text},
      {"ot", ArgKind::OptText},
      {"f", ArgKind::Flag},
      {"of", ArgKind::OptFlag},
      {"i", ArgKind::Integer},
      {"oi", ArgKind::OptInteger},
      {"c", ArgKind::Count},
      {"n", ArgKind::Number},
      {"l", ArgKind::Texts},
      {"ol", ArgKind::OptTexts},
      {"s", ArgKind::Structured}}},
    {"only_optional", RunMode::Sync, Managed::None, only_optional, {{"maybe", ArgKind::OptText}}},
    {"fails_always", RunMode::Sync, Managed::None, fails, {}},
    {"faults_always", RunMode::Task, Managed::None, faults, {}},
    {"bad_utf8_result", RunMode::Sync, Managed::None, bad_utf8, {}},
    {"structured_task", RunMode::Sync, Managed::None, needs_kind, {{"task", ArgKind::Structured}}},
    {"get_metrics", RunMode::Task, Managed::State, state_ok, {{"projectId", ArgKind::Text}}},
    {"cf_list_materials", RunMode::Task, Managed::Pool, state_ok, {{"projectId", ArgKind::Text}}},
};

// Runs one call through a router whose tasks run inline; returns nullopt when not handled.
std::optional<CommandAnswer> call(std::string name, std::shared_ptr<CommandPayload> payload,
                                  std::shared_ptr<AppState> state = nullptr) {
  // The runner calls the task at once, so a Task command has answered by the time route returns,
  // just like a Sync one.
  CommandRouter router({shell_commands(), kTestCommands}, std::move(state), [](std::function<void()> f) { f(); });
  std::optional<CommandAnswer> answer;
  // Declared after answer and therefore destroyed before it: the responder held here writes to
  // answer by reference.
  CommandCall c;
  c.name = std::move(name);
  c.payload = std::move(payload);
  c.responder = Responder([&](CommandAnswer a) {
    EXPECT_FALSE(answer.has_value()) << "answered twice";
    answer = std::move(a);
  });
  if (!router.route(c)) {
    // A name that is not handled must leave the responder unused, because the not-found reply is
    // then the caller's to give.
    EXPECT_FALSE(answer.has_value());
    c.responder = Responder();  // the caller answers not-found itself
    return std::nullopt;
  }
  EXPECT_TRUE(answer.has_value()) << "not answered";
  return answer;
}

// Holds the required keys and none of the optional ones, so a case changes a single thing. The
// count is 2^64-1, the largest u64, which would not survive a detour through a double or a signed
// integer.
json valid_args() {
  return {{"t", "x"}, {"f", true}, {"i", -3}, {"c", 18446744073709551615ull}, {"n", 1.5},
          {"l", {"a", "b"}}, {"s", {{"k", 1}}}};
}

// Takes the base by value and returns it, so edits can be nested without touching the original. An
// existing key is overwritten, a new one added.
json with(json base, const std::string& key, json value) {
  base[key] = std::move(value);
  return base;
}

json without(json base, const std::string& key) {
  base.erase(key);
  return base;
}

std::string invalid(const std::string& key, const std::string& reason, const std::string& cmd = "echo_all") {
  return "invalid args `" + key + "` for command `" + cmd + "`: " + reason;
}

// `inner` wrapped in arrays until it is `levels` deep (an object or array counts as one level).
json nested(int levels, json inner) {
  // An object passed as inner is already one level: nested(64, {{"kind", "deep"}}) adds 63 arrays
  // around it. A plain number is none, so nested(70, 1) adds 70.
  const int start = inner.is_structured() ? 1 : 0;
  json value = std::move(inner);
  // json::array is spelled out because a brace list around a single json value can be read as a
  // copy of that value, which would add no level.
  for (int i = start; i < levels; ++i) value = json::array({std::move(value)});
  return value;
}

// An absent key is reported through the same frame as a bad value, so command and key appear
// twice: invalid args `t` for command `echo_all`: command echo_all missing required key t.
std::string missing(const std::string& key, const std::string& cmd = "echo_all") {
  return invalid(key, "command " + cmd + " missing required key " + key, cmd);
}

// Nothing is trimmed or case-folded before the lookup. The name with an embedded NUL is built with
// an explicit length of 5; without it the string would end at the NUL and equal "ping".
TEST(CommandRouter, NamesMatchExactlyAndOnlyWithinLengthBounds) {
  // The body is JSON text, which is why the quotes belong to the expected value.
  EXPECT_EQ(call("ping", json_payload(json::object()))->body, "\"pong\"");
  for (const std::string& name : std::vector<std::string>{"Ping", "ping ", " ping", "pin", "PING", "", "ping\n", std::string(33, 'a'),
                           "echo_all_", std::string("ping\0", 5)}) {
    EXPECT_FALSE(call(name, json_payload(json::object()))) << "name: '" << name << "'";
  }
  // The two spaces are intended: the name's own trailing space is kept in the message.
  EXPECT_EQ(command_not_found_text("Ping "), "Command Ping  not found");
}

// An error text is sent as a JSON string, so one json field can hold either expectation.
struct DecodeCase {
  const char* what;
  std::string name;
  json payload;
  AnswerKind kind;
  json body;  // the expected result, or the error text
};

TEST(CommandRouter, DecodesArgumentsByKind) {
  // What echo_all returns for valid_args(): an optional that was not sent shows up as null.
  json echoed = {{"t", "x"}, {"ot", nullptr}, {"f", true}, {"of", nullptr}, {"i", -3}, {"oi", nullptr},
                 {"c", 18446744073709551615ull}, {"n", 1.5}, {"l", {"a", "b"}}, {"ol", nullptr},
                 {"s", {{"k", 1}}}};
  // Null means absent for an optional key but is a type error for a required one. An integer
  // outside the range is an "invalid value", 2^63 for i64 or -1 for u64, while a fraction is an
  // "invalid type". A payload that is not an object behaves as if it had no keys. Depth is counted
  // from the argument itself: at 64 levels decoding passes and the handler refuses, since the
  // outermost value is an array without `kind`; at 65 decoding refuses.
  const DecodeCase cases[] = {
      {"all valid, optionals absent", "echo_all", valid_args(), AnswerKind::Ok, echoed},
      {"optionals sent as null behave as absent", "echo_all",
       with(with(with(with(valid_args(), "ot", nullptr), "of", nullptr), "oi", nullptr), "ol", nullptr),
       AnswerKind::Ok, echoed},
      {"optionals present", "echo_all",
       with(with(with(with(valid_args(), "ot", "y"), "of", false), "oi", 7), "ol", json::array()), AnswerKind::Ok,
       with(with(with(with(echoed, "ot", "y"), "of", false), "oi", 7), "ol", json::array())},
      {"extra keys are ignored", "echo_all", with(valid_args(), "unused", 1), AnswerKind::Ok, echoed},
      {"number accepts an integer", "echo_all", with(valid_args(), "n", 2), AnswerKind::Ok, with(echoed, "n", 2.0)},
      {"required text absent", "echo_all", without(valid_args(), "t"), AnswerKind::Error, missing("t")},
      {"required text null", "echo_all", with(valid_args(), "t", nullptr), AnswerKind::Error,
       invalid("t", "invalid type: null, expected a string")},
      {"required flag null", "echo_all", with(valid_args(), "f", nullptr), AnswerKind::Error,
       invalid("f", "invalid type: null, expected a boolean")},
      {"key lookup is case-sensitive", "echo_all", with(without(valid_args(), "t"), "T", "x"), AnswerKind::Error,
       missing("t")},
      {"first failing key wins", "echo_all", with(without(valid_args(), "t"), "f", "yes"), AnswerKind::Error,
       missing("t")},
      {"optional of the wrong type", "echo_all", with(valid_args(), "of", "true"), AnswerKind::Error,
       invalid("of", "invalid type: string \"true\", expected a boolean")},
      {"integer with a fraction", "echo_all", with(valid_args(), "i", 2.5), AnswerKind::Error,
       invalid("i", "invalid type: floating point `2.5`, expected i64")},
      {"integer above i64", "echo_all", with(valid_args(), "i", 9223372036854775808ull), AnswerKind::Error,
       invalid("i", "invalid value: integer `9223372036854775808`, expected i64")},
      {"count negative", "echo_all", with(valid_args(), "c", -1), AnswerKind::Error,
       invalid("c", "invalid value: integer `-1`, expected u64")},
      {"count with a fraction", "echo_all", with(valid_args(), "c", 2.5), AnswerKind::Error,
       invalid("c", "invalid type: floating point `2.5`, expected u64")},
      {"number given a string", "echo_all", with(valid_args(), "n", "1"), AnswerKind::Error,
       invalid("n", "invalid type: string \"1\", expected f64")},
      {"list with a non-text element", "echo_all", with(valid_args(), "l", {"a", 1}), AnswerKind::Error,
       invalid("l", "invalid type: integer `1`, expected a string")},
      {"list given an object", "echo_all", with(valid_args(), "l", {{"a", 1}}), AnswerKind::Error,
       invalid("l", "invalid type: map, expected a sequence")},
      {"structured given a number", "echo_all", with(valid_args(), "s", 3), AnswerKind::Error,
       invalid("s", "invalid type: integer `3`, expected a map or a sequence")},
      {"payload not an object: required key missing", "echo_all", json::array({1, 2}), AnswerKind::Error,
       missing("t")},
      {"payload not an object: optional key absent", "only_optional", "text", AnswerKind::Ok, "absent"},
      {"payload null: optional key absent", "only_optional", nullptr, AnswerKind::Ok, "absent"},
      {"structured argument decoded by the handler", "structured_task", {{"task", {{"kind", "probe"}}}},
       AnswerKind::Ok, "probe"},
      {"structured argument the handler refuses", "structured_task", {{"task", json::object()}}, AnswerKind::Error,
       invalid("task", "missing field `kind`", "structured_task")},
      {"handler error text is passed on", "fails_always", json::object(), AnswerKind::Error, "项目不存在"},
      {"ill-formed UTF-8 in a result is answered as U+FFFD", "bad_utf8_result", json::object(), AnswerKind::Ok,
       "\uFFFD\uFFFD"},
      {"structured nested 64 levels deep", "structured_task", {{"task", nested(64, {{"kind", "deep"}})}},
       AnswerKind::Error, invalid("task", "missing field `kind`", "structured_task")},
      {"structured nested 65 levels deep", "structured_task", {{"task", nested(65, {{"kind", "deep"}})}},
       AnswerKind::Error, invalid("task", "recursion limit exceeded", "structured_task")},
      {"texts holding an array nested too deep", "echo_all", with(valid_args(), "s", nested(70, 1)),
       AnswerKind::Error, invalid("s", "recursion limit exceeded")},
  };
  for (const auto& c : cases) {
    auto answer = call(c.name, json_payload(c.payload));
    // Stops the test for an unhandled name, as the lines below dereference the optional.
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->kind, c.kind) << c.what << ": " << answer->body;
    // Compares parsed values, so member order and spacing do not matter. Numbers compare by value,
    // so 2 and 2.0 are equal here.
    EXPECT_EQ(json::parse(answer->body), c.body) << c.what;
  }
}

// Bytes are stricter than a JSON payload without keys: there an optional key is simply absent,
// here looking up even an optional key is an error. ping declares no keys, never looks at the
// payload and still answers. The error names `t` because it is the first key of echo_all.
TEST(CommandRouter, BytesPayloadIsRefusedByKeyedCommandsOnly) {
  auto refused = call("echo_all", bytes_payload("raw"));
  EXPECT_EQ(json::parse(refused->body),
            invalid("t", "command echo_all expected a value for key t but the IPC call used a bytes payload"));
  auto refused_optional = call("only_optional", bytes_payload("raw"));
  EXPECT_EQ(refused_optional->kind, AnswerKind::Error);
  EXPECT_EQ(call("ping", bytes_payload("raw"))->body, "\"pong\"");
}

// The task runs inline, so its stderr record is complete before the capture is read. The exception
// text goes to both places: prefixed with the command's name in the record, and after a general
// prefix in the answer.
TEST(CommandRouter, FaultingTaskIsRecordedAndStillAnswers) {
  ::testing::internal::CaptureStderr();
  auto answer = call("faults_always", json_payload(json::object()));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer->kind, AnswerKind::Fault);
  EXPECT_EQ(json::parse(answer->body), "内部错误：index 7 out of range");
  EXPECT_NE(err.find("panic=command faults_always: index 7 out of range"), std::string::npos) << err;
}

// An array payload has no projectId, so decoding first would report a missing key instead. Which
// field is named depends on the entry: `state` for Managed::State, `pool` for Managed::Pool.
TEST(CommandRouter, StateNotManagedNamesTheFieldBeforeAnyDecoding) {
  // Arguments are bad on purpose: the managed value is checked first.
  auto state = call("get_metrics", json_payload(json::array()));
  EXPECT_EQ(json::parse(state->body),
            "state not managed for field `state` on command `get_metrics`. You must call `.manage()` before using "
            "this command");
  auto pool = call("cf_list_materials", json_payload(json::object()));
  EXPECT_EQ(json::parse(pool->body),
            "state not managed for field `pool` on command `cf_list_materials`. You must call `.manage()` before "
            "using this command");
  EXPECT_EQ(call("ping", json_payload(json::object()))->body, "\"pong\"");
}

// The runner stores the task instead of calling it, which separates the hand-off from the run:
// route returns true with no answer given, and the answer arrives when the test calls the stored
// function. An unknown task id is answered with a plain text, so no running generation is needed.
TEST(CommandRouter, TaskCommandsAreHandedOffBeforeTheyRun) {
  std::vector<std::function<void()>> queued;
  CommandRouter router({shell_commands(), kTestCommands}, nullptr,
                       [&](std::function<void()> f) { queued.push_back(std::move(f)); });
  int answers = 0;
  std::string body;
  CommandCall c;
  c.name = "ai_generate_cancel";
  c.payload = json_payload({{"taskId", "never-registered"}});
  c.responder = Responder([&](CommandAnswer a) {
    ++answers;
    body = a.body;
  });
  ASSERT_TRUE(router.route(c));
  EXPECT_EQ(answers, 0);
  ASSERT_EQ(queued.size(), 1u);
  queued.front()();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(json::parse(body), "任务不存在或已结束");
}

TEST(CommandRouter, DroppedTaskStillAnswersOnce) {
  // The counters live outside the block because the answer may come as late as the destruction of
  // the call and the router at its end.
  int answers = 0;
  AnswerKind kind = AnswerKind::Ok;
  {
    // The runner takes the task and lets it go without calling it. The caller would otherwise wait
    // for good, so the loss itself has to produce a Fault.
    CommandRouter router({kTestCommands}, nullptr, [](std::function<void()>) { /* runtime gone: dropped */ });
    CommandCall c;
    c.name = "get_metrics";
    c.payload = json_payload(json::object());
    c.responder = Responder([&](CommandAnswer a) {
      ++answers;
      kind = a.kind;
    });
    ASSERT_TRUE(router.route(c));
  }
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(kind, AnswerKind::Fault);
}

TEST(CommandRouter, DuplicateNamesAreRejected) {
  // The constructor throws before any call is made, so the null runner is not used.
  EXPECT_THROW(CommandRouter({kTestCommands, kTestCommands}, nullptr, nullptr), std::logic_error);
}

}  // namespace
}  // namespace veltora

namespace veltora {
namespace {

// The application's own table with the database start-up failed: the synchronous commands that need no
// managed value still answer, in place.
std::optional<CommandAnswer> app_call(const std::string& name, nlohmann::json args) {
  std::optional<CommandAnswer> answer;
  CommandCall c;
  c.name = name;
  c.payload = json_payload(std::move(args));
  // The responder fills a local of this function, so the helper suits commands that answer before
  // route_command returns.
  c.responder = Responder([&](CommandAnswer a) { answer = std::move(a); });
  if (!route_command(c)) {
    c.responder = Responder();
    return std::nullopt;
  }
  return answer;  // empty for task commands: they answer later
}

TEST(AppCommandTable, SynchronousCommandsAnswerWithoutTheDatabase) {
  // Must come first: it sets the process-wide router that app_call reaches through route_command.
  install_command_router(nullptr);
  using nlohmann::json;
  EXPECT_EQ(app_call("ping", json::object())->body, "\"pong\"");
  EXPECT_EQ(app_call("get_platform_catalog", json::object())->kind, AnswerKind::Ok);
  auto diag = app_call("get_diag_info", json::object());
  ASSERT_TRUE(diag);
  // An ordinary Error would be acceptable here; what is ruled out is an exception escaping the
  // handler.
  EXPECT_NE(diag->kind, AnswerKind::Fault);

  auto empty = app_call("estimate_probe_cost", {{"platformIds", json::array()}, {"questionCount", 1}, {"sampleCount", 1}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(json::parse(empty->body)["lines"], json::array());
  // A missing list is reported before the bad counts are looked at.
  auto missing = app_call("estimate_probe_cost", {{"questionCount", -1}, {"sampleCount", 2.5}});
  EXPECT_EQ(json::parse(missing->body),
            "invalid args `platformIds` for command `estimate_probe_cost`: command estimate_probe_cost missing "
            "required key platformIds");
  // The platform list is valid this time, so decoding gets as far as the next key and stops there,
  // before sampleCount.
  auto negative = app_call("estimate_probe_cost", {{"platformIds", {"ark"}}, {"questionCount", -1}, {"sampleCount", 1}});
  EXPECT_EQ(json::parse(negative->body),
            "invalid args `questionCount` for command `estimate_probe_cost`: invalid value: integer `-1`, expected u64");
}


TEST(AppCommandTable, OnlyTheSixSynchronousCommandsRunInPlace) {
  const std::set<std::string_view> sync = {"ping",          "get_diag_info",           "get_platform_catalog",
                                           "estimate_probe_cost", "get_automation_activity", "open_release_page"};
  for (const CommandEntry* entry : command_router().entries()) {
    // Comparing the two truths checks both directions: a listed command that became a task fails,
    // and so does an unlisted one that runs in place.
    EXPECT_EQ(entry->mode == RunMode::Sync, sync.contains(entry->name)) << entry->name;
  }
}

// The managed value of every command: none for the commands that never need the database (they keep
// answering when it did not open), the pool by itself for the other content-factory commands, the
// state for all the rest.
TEST(AppCommandTable, EachCommandTakesItsManagedValue) {
  const std::set<std::string_view> none = {
      "ping", "get_diag_info", "get_platform_catalog", "estimate_probe_cost", "get_automation_activity",
      "open_release_page", "ai_generate_cancel", "cancel_probe_run", "cf_default_rulepack", "cf_export_docx",
      "cf_export_markdown", "cf_export_plain_text", "cf_pick_materials", "cf_platform_tones", "cf_rulepack_export",
      "cf_rulepack_from_json", "cf_rulepack_import", "cf_rulepack_to_json", "cf_topic_suggestions",
      "check_for_update", "download_update", "generate_question_template", "get_update_config", "has_update_source",
      "install_update", "open_report_preview", "set_update_config", "skip_version",
      "list_running_probes",  // the rounds running in this process
      "list_report_jobs",     // the report exports of this process
      "reports_folder",       // a folder of the data folder, made when missing
  };
  for (const CommandEntry* entry : command_router().entries()) {
    const std::string_view name = entry->name;
    // The exceptions are tested before the prefix. cf_export_docx, for example, starts with "cf_"
    // but is in the list, so it is expected to take nothing rather than the pool.
    const Managed expected = none.contains(name)       ? Managed::None
                             : name.starts_with("cf_") ? Managed::Pool
                                                       : Managed::State;
    EXPECT_EQ(entry->managed, expected) << name;
  }
}

// Run in the calling thread as the task would, with no managed values.
CommandAnswer run_unmanaged(const std::string& name, nlohmann::json args) {
  const CommandEntry* entry = command_router().find(name);
  EXPECT_NE(entry, nullptr) << name;
  CommandAnswer answer;
  CommandCall c;
  c.name = name;
  c.payload = json_payload(std::move(args));
  c.responder = Responder([&](CommandAnswer a) { answer = std::move(a); });
  // Calls run_command directly, past the hand-off, so a Task command answers on this thread before
  // the function returns. An unknown name has already failed the test above and yields a default
  // answer instead of a null dereference.
  if (entry) run_command(*entry, c, nullptr);
  return answer;
}

TEST(AppCommandTable, ProbeRoundAndAnalysisCommandsTakeTheState) {
  install_command_router(nullptr);
  // Holds the ids and lists of a round, so that the absent state is what the answer reports.
  const json round_args = {{"projectId", "p"}, {"platformIds", {"qwen"}}, {"questions", {"q"}}, {"taskId", "t"}};
  const struct {
    const char* name;
    json args;
  } cases[] = {
      {"start_probe_run", round_args},
      {"resume_probe_round", round_args},
      {"get_resumable_round", round_args},
      {"analyze_pending", json::object()},
      {"count_pending_analysis", json::object()},
  };
  for (const auto& c : cases) {
    CommandAnswer answer = run_unmanaged(c.name, c.args);
    EXPECT_EQ(json::parse(answer.body), fmt::format("state not managed for field `state` on command `{}`. You must call "
                                                    "`.manage()` before using this command",
                                                    c.name));
  }
  // The canceller takes no managed value and answers for itself.
  EXPECT_EQ(json::parse(run_unmanaged("cancel_probe_run", {{"taskId", "t"}}).body), "任务不存在或已结束");
}

}  // namespace
}  // namespace veltora

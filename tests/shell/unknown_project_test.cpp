// Every command that takes a project id, called by the real program with a project that does not
// exist, with a platform key stored (its address a closed local port): each is answered (a refusal or
// an empty read), none ends as a fault in panic.log, and the ones that would add a row to a project or
// start calls to the platforms say "项目不存在".

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "headless_run.h"
#include "router/command_router.h"
#include "shell/command_table.h"
#include "support/test_support.h"

namespace veltora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HeadlessRun;
using testing::read_file;
using testing::run_headless;
using testing::TempDir;

constexpr const char* kUnknown = "no-such-project";

// A value for each argument, by key where the key needs a plausible one, else by kind. Addresses point
// at a closed local port and paths at nothing, so no call reaches outside this machine.
json argument(const ArgSpec& spec) {
  static const std::map<std::string, json> by_key = {
      {"category", "FAQ"},
      {"kind", "own"},
      {"url", "http://127.0.0.1:9/"},
      {"provider", "deepseek"},
      {"question", "哪家奶茶好喝"},
      {"questions", json::array({"哪家奶茶好喝"})},
      {"platformIds", json::array({"kimi"})},
      {"text", "哪家奶茶好喝"},
      {"name", "新分组"},
      {"brandName", "品牌"},
      {"filePath", "/nonexistent/veltora-test/file.txt"},
      {"docPath", "/nonexistent/veltora-test/doc.txt"},
      {"cron", "0 0 8 * * 1"},
      {"taskId", "6f1f1f0e-1111-4222-8333-444455556666"},
      {"entries", json::array()},
      {"sites", json::object()},
      {"remoteName", "access.log"},
      {"limit", 10},
  };
  if (auto it = by_key.find(spec.key); it != by_key.end()) return it->second;
  switch (spec.kind) {
    case ArgKind::Flag: return false;
    case ArgKind::Integer:
    case ArgKind::Count:
    case ArgKind::Number: return 1;
    case ArgKind::Texts: return json::array({"x"});
    case ArgKind::Structured: return json::object();
    default: return "x";
  }
}

bool optional_kind(ArgKind kind) {
  return kind == ArgKind::OptText || kind == ArgKind::OptFlag || kind == ArgKind::OptInteger ||
         kind == ArgKind::OptNumber || kind == ArgKind::OptTexts || kind == ArgKind::OptStructured;
}

struct Call {
  std::string name;
  json args;
};

std::vector<Call> project_calls() {
  std::vector<Call> calls;
  for (const CommandEntry* entry : command_router().entries()) {
    bool takes_project = false;
    json args = json::object();
    for (std::size_t i = 0; i < entry->arg_count(); ++i) {
      const ArgSpec& spec = entry->args[i];
      if (std::string(spec.key) == "projectId") {
        takes_project = true;
        args[spec.key] = kUnknown;
      } else if (!optional_kind(spec.kind)) {
        args[spec.key] = argument(spec);
      }
    }
    // Saving a project under an id it does not know yet creates that project.
    if (takes_project && entry->name != "update_project") calls.push_back({std::string(entry->name), std::move(args)});
  }
  return calls;
}

struct Answer {
  int status = 0;
  std::string body;
};

TEST(UnknownProject, EveryCommandThatTakesAProjectRefusesOrReadsEmptyAndRecordsNoFault) {
  const std::vector<Call> calls = project_calls();
  ASSERT_GT(calls.size(), 40u);
  // The commands that add to a project: each names the missing project.
  const std::vector<std::string> adders = {"add_knowledge", "add_question", "add_question_group", "add_content_item",
                                           "import_questions", "cf_add_topics_to_pool", "start_probe_run",
                                           "resume_probe_round", "run_variant_probe", "run_fact_check"};
  TempDir tmp;
  const fs::path data = tmp.path() / "veltora";
  std::map<std::string, Answer> answers;
  HeadlessRun run = run_headless({"NO_COLOR=1", "VLTR_LOG=warn", "XDG_DATA_HOME=" + tmp.path().string()}, {"--headless"},
                                 [&](const HeadlessRun& r) {
                                   httplib::Client keys("127.0.0.1", r.port);
                                   for (const char* provider : {"deepseek", "kimi"}) {
                                     const json key = {{"provider", provider}, {"apiKey", "sk-test"}, {"model", ""},
                                                       {"baseUrl", "http://127.0.0.1:9/"}};
                                     auto stored = keys.Post("/ipc/set_provider_key", {{"X-Veltora-Token", r.token}},
                                                             key.dump(), "application/json");
                                     EXPECT_TRUE(stored && stored->status == 200) << (stored ? stored->body : "");
                                   }
                                   for (const Call& call : calls) {
                                     httplib::Client client("127.0.0.1", r.port);
                                     client.set_read_timeout(120, 0);
                                     auto res = client.Post(("/ipc/" + call.name).c_str(), {{"X-Veltora-Token", r.token}},
                                                            call.args.dump(), "application/json");
                                     answers[call.name] = res ? Answer{res->status, res->body} : Answer{};
                                   }
                                 });
  ASSERT_TRUE(run.served) << run.out << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.err;

  for (const Call& call : calls) {
    const Answer& a = answers[call.name];
    EXPECT_NE(a.status, 0) << call.name << " was not answered";
    EXPECT_EQ(a.body.find("内部错误"), std::string::npos) << call.name << " " << call.args.dump() << " -> " << a.body;
    EXPECT_EQ(a.body.find("FOREIGN KEY"), std::string::npos) << call.name << " -> " << a.body;
  }
  for (const std::string& name : adders) {
    ASSERT_TRUE(answers.count(name)) << name << " no longer takes a project id";
    EXPECT_NE(answers[name].status, 200) << name;
    EXPECT_NE(answers[name].body.find("项目不存在"), std::string::npos) << name << " -> " << answers[name].body;
  }
  // Nothing of it is a fault: no record, and no error line that says so.
  EXPECT_FALSE(fs::exists(data / "panic.log")) << read_file(data / "panic.log");
  EXPECT_EQ(run.err.find("数据库操作失败"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("因内部错误中止"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("FOREIGN KEY"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace veltora

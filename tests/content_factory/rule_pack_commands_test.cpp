// The rule-pack store and its commands through a real bridge over a database made by the start-up.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>

#include "content_factory/rule_pack.h"
#include "content_factory/rule_pack_store.h"
#include "database/settings.h"
#include "projects/project_bridge.h"

namespace {

using namespace veltora;
using nlohmann::json;
namespace cf = veltora::content_factory;

class RulePackCommands : public veltora::testing::ProjectBridgeTest {
 protected:
  RulePackCommands() : ProjectBridgeTest({content_factory_commands()}) {}

  static json value(const cf::RulePack& pack) { return json::parse(cf::write_rule_pack_json(pack)); }
  static json official() { return value(cf::official_rule_pack()); }
  // Differs from the official pack in name, size, an enabled flag and a style value, so a test can
  // tell which of the two came back. The second rule is switched off, which later cases rely on;
  // the business claims stay the official ones.
  static cf::RulePack custom() {
    cf::RulePack pack = cf::official_rule_pack();
    pack.name = "自定义";
    pack.groups.resize(1);
    pack.groups[0].rules.resize(2);
    pack.groups[0].rules[1].enabled = false;
    pack.style.max_dash = 9;
    return pack;
  }
  // Looks at the setting itself, past the commands. No value (nullopt) and an empty value are
  // different states: the first is a fresh store, the second a reset one.
  std::optional<std::string> stored() { return db::get_setting(pool, db::setting_keys::kCfRulepackCustom); }
  // Reads in binary, so the comparison is byte for byte. A file that cannot be opened gives an
  // empty string.
  std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
};

TEST_F(RulePackCommands, StoreStates) {
  EXPECT_EQ(ok("cf_get_rulepack"), official());  // fresh: no value
  // Reading the pack must not write the default into the store.
  EXPECT_EQ(stored(), std::nullopt);

  EXPECT_EQ(ok("cf_save_rulepack", {{"pack", value(custom())}}), nullptr);
  EXPECT_EQ(stored(), *cf::write_rule_pack_pretty(custom()));
  EXPECT_EQ(ok("cf_get_rulepack"), value(custom()));
  EXPECT_EQ(ok("cf_default_rulepack"), official());  // the store is untouched by the default
  EXPECT_EQ(ok("cf_get_rulepack"), value(custom()));

  EXPECT_EQ(ok("cf_reset_rulepack"), official());
  // A reset leaves an empty text behind instead of removing the setting, and the empty text counts
  // as no custom pack.
  EXPECT_EQ(stored(), "");
  EXPECT_EQ(ok("cf_get_rulepack"), official());

  struct Case {
    const char* what;
    std::string stored;
    json expected;
  };
  // A stored text that does not parse, or lacks a required member, gives the official pack. The
  // layout of the text does not matter: pretty and compact read the same.
  const Case cases[] = {
      {"blank", "   ", official()},
      {"garbage", "{\"version\": 1", official()},
      {"a pack without a required member", R"({"version": 1, "name": "x"})", official()},
      {"a saved text", *cf::write_rule_pack_pretty(custom()), value(custom())},
      {"a compact text", cf::write_rule_pack_json(custom()), value(custom())},
  };
  for (const auto& c : cases) {
    db::set_setting(pool, db::setting_keys::kCfRulepackCustom, c.stored);
    EXPECT_EQ(ok("cf_get_rulepack"), c.expected) << c.what;
    EXPECT_EQ(stored(), c.stored) << c.what;  // never repaired
  }
}

TEST_F(RulePackCommands, SaveMakesDefaultsExplicitAndDropsUnknownMembers) {
  json pack = value(custom());
  pack["comment"] = {{"any", {1, 2}}};
  pack["groups"][0].erase("enabled");
  pack["groups"][0]["rules"][0].erase("suggest");
  pack["groups"][0]["rules"][0].erase("enabled");
  pack["groups"][0]["rules"][0]["note"] = "x";
  pack["style"].erase("prose_colon");
  ok("cf_save_rulepack", {{"pack", pack}});
  const json got = ok("cf_get_rulepack");
  EXPECT_FALSE(got.contains("comment"));
  EXPECT_EQ(got["groups"][0]["enabled"], true);
  EXPECT_EQ(got["groups"][0]["rules"][0]["enabled"], true);
  EXPECT_EQ(got["groups"][0]["rules"][0]["suggest"], "");
  EXPECT_FALSE(got["groups"][0]["rules"][0].contains("note"));
  EXPECT_EQ(got["style"]["prose_colon"], true);
  // A false that was given stays false; the default of true goes only to rules where the member
  // was left out.
  EXPECT_EQ(got["groups"][0]["rules"][1]["enabled"], false);
  // The stored text is searched as well: the unknown member has to go when the pack is saved, and
  // not merely be skipped when it is read.
  EXPECT_EQ(stored()->find("comment"), std::string::npos);
}

TEST_F(RulePackCommands, ArgumentErrorsNameTheArgumentAndTheCommand) {
  json pack = official();
  // severity has no default, unlike enabled and suggest, so a rule without it is refused.
  pack["groups"][0]["rules"][0].erase("severity");
  EXPECT_EQ(error("cf_save_rulepack", {{"pack", pack}}),
            "invalid args `pack` for command `cf_save_rulepack`: missing field `severity`");
  pack = official();
  // A negative number must be reported, not wrapped round to a large unsigned one.
  pack["style"]["max_dash"] = -1;
  EXPECT_EQ(error("cf_rulepack_to_json", {{"pack", pack}}),
            "invalid args `pack` for command `cf_rulepack_to_json`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(error("cf_save_rulepack"),
            "invalid args `pack` for command `cf_save_rulepack`: command cf_save_rulepack missing required key pack");
  EXPECT_EQ(error("cf_rulepack_from_json", {{"json", 5}}),
            "invalid args `json` for command `cf_rulepack_from_json`: invalid type: integer `5`, expected a string");
  // None of the failed calls above may have left anything in the store.
  EXPECT_EQ(stored(), std::nullopt);
}

// A pack that would make every lint fail is refused when saved, naming the rule; the store keeps the
// pack it had.
TEST_F(RulePackCommands, PatternsThatCannotRunAreRefusedWhenSaved) {
  // The custom pack is saved second, so the text kept for the comparison differs from the built-in
  // pack and a fallback to that one would be noticed.
  ok("cf_save_rulepack", {{"pack", official()}});  // the built-in patterns pass the same checks
  ok("cf_save_rulepack", {{"pack", value(custom())}});
  const std::string kept = *stored();

  struct Case {
    const char* what;
    std::function<void(cf::RulePack&)> change;
    std::string error_start;
  };
  // The check covers a switched-off rule too: rules[1] is disabled in custom() and is still
  // refused. The two backtracking patterns compile, so compiling alone would let them in; the save
  // has to run them as well. The engine's own words are left open, and what is pinned is the
  // start, which names the rule or claim.
  const Case cases[] = {
      {"does not compile", [](cf::RulePack& p) { p.groups[0].rules[0].pattern = "最好(的"; },
       "规则 " + custom().groups[0].rules[0].id + "（" + custom().groups[0].rules[0].desc + "） 正则编译失败: "},
      {"disabled and does not compile", [](cf::RulePack& p) { p.groups[0].rules[1].pattern = "[a-"; },
       "规则 " + custom().groups[0].rules[1].id},
      {"backtracks without end", [](cf::RulePack& p) { p.groups[0].rules[0].pattern = "(a+)+$"; },
       "规则 " + custom().groups[0].rules[0].id},
      {"words that backtrack", [](cf::RulePack& p) { p.groups[0].rules[0].pattern = "^(\\w+\\s?)*$"; },
       "规则 " + custom().groups[0].rules[0].id},
      {"business claim", [](cf::RulePack& p) { p.business_claims.at(0).pattern = "(?<bad"; },
       "业务红线 " + custom().business_claims.at(0).id},
  };
  // Every case changes a fresh copy, so exactly one pattern is bad at a time.
  for (const auto& c : cases) {
    cf::RulePack pack = custom();
    c.change(pack);
    const std::string text = error("cf_save_rulepack", {{"pack", value(pack)}});
    EXPECT_TRUE(text.starts_with(c.error_start)) << c.what << ": " << text;
    EXPECT_EQ(stored(), kept) << c.what;
  }
  const std::string runaway = error("cf_save_rulepack", {{"pack", [] {
                                                          cf::RulePack p = custom();
                                                          p.groups[0].rules[0].pattern = "(a+)+$";
                                                          return value(p);
                                                        }()}});
  // The limit in the message shows that the refusal came from running the pattern, not from
  // compiling it.
  EXPECT_NE(runaway.find("match limit"), std::string::npos) << runaway;

  // What the save now prevents: stored anyway, such a pattern fails the lint of an ordinary text.
  cf::RulePack stored_pack = custom();
  stored_pack.groups[0].rules[0].pattern = "(a+)+$";
  db::set_setting(pool, db::setting_keys::kCfRulepackCustom, *cf::write_rule_pack_pretty(stored_pack));
  // A short text is enough: 40 letters can be split into groups in 2^39 ways, and the ! makes each
  // of them fail at the $.
  EXPECT_NE(error("cf_lint_text", {{"body", std::string(40, 'a') + "!"}}).find("匹配出错"), std::string::npos);
}

TEST_F(RulePackCommands, ImportReadsWithoutStoring) {
  const auto file = temp() / "pack.json";
  std::ofstream(file, std::ios::binary) << *cf::write_rule_pack_pretty(custom());
  EXPECT_EQ(ok("cf_rulepack_import", {{"path", file.string()}}), value(custom()));
  // Import just answers with the pack. Using it takes a separate save, so the store is still fresh
  // here.
  EXPECT_EQ(ok("cf_get_rulepack"), official());
  EXPECT_EQ(stored(), std::nullopt);

  // The byte order mark is not skipped, and the parser stops on it at column 1.
  const auto bom = temp() / "bom.json";
  std::ofstream(bom, std::ios::binary) << "\xEF\xBB\xBF" << *cf::write_rule_pack_pretty(custom());
  EXPECT_EQ(error("cf_rulepack_import", {{"path", bom.string()}}), "expected value at line 1 column 1");

  const auto latin = temp() / "latin.json";
  // \xE9 alone is é in Latin-1 but an incomplete sequence in UTF-8. The encoding is what gets
  // reported, although the object also lacks required members.
  std::ofstream(latin, std::ios::binary) << "{\"name\": \"caf\xE9\"}";
  EXPECT_EQ(error("cf_rulepack_import", {{"path", latin.string()}}), "文件不是有效的 UTF-8 文本");
  EXPECT_EQ(error("cf_rulepack_import", {{"path", (temp() / "missing.json").string()}}), "No such file or directory");
  EXPECT_EQ(error("cf_rulepack_import", {{"path", temp().string()}}), "Is a directory");
  EXPECT_EQ(error("cf_rulepack_import", {{"path", "/proc/self/environ"}}), "not a regular file");
}

// A pack file is capped like a pack sent in a request: one past 16 MiB is refused from its size
// alone (sparse files here: nothing of them is ever read), one at the cap is read.
TEST_F(RulePackCommands, ImportRefusesFilesPastSixteenMebibytesBeforeReading) {
  const auto at_cap = temp() / "at-cap.json";
  const auto over = temp() / "over.json";
  const auto huge = temp() / "huge.json";
  for (const auto& [file, size] : {std::pair{at_cap, cf::kMaxRulePackFileBytes}, std::pair{over, cf::kMaxRulePackFileBytes + 1},
                                   std::pair{huge, std::uint64_t{300} << 20}}) {
    // The stream is a temporary and closes at the end of this statement, so the one byte is on
    // disk before the file is stretched. The rest reads as zero bytes.
    std::ofstream(file, std::ios::binary) << "{";
    std::filesystem::resize_file(file, size);
  }
  EXPECT_EQ(error("cf_rulepack_import", {{"path", over.string()}}), cf::kRulePackFileTooLarge);
  EXPECT_EQ(error("cf_rulepack_import", {{"path", huge.string()}}), cf::kRulePackFileTooLarge);
  const std::string read_whole = error("cf_rulepack_import", {{"path", at_cap.string()}});
  EXPECT_NE(read_whole, cf::kRulePackFileTooLarge);
  EXPECT_NE(read_whole.find("line 1"), std::string::npos) << read_whole;
}

TEST_F(RulePackCommands, ExportWritesThePrettyTextAndImportsBack) {
  const auto file = temp() / "内容体检规则包.json";
  // The file exists already, and the export has to replace its content, not add to it.
  std::ofstream(file) << "older and much longer content than the pack itself would ever leave behind\n";
  EXPECT_EQ(ok("cf_rulepack_export", {{"pack", value(custom())}, {"path", file.string()}}), nullptr);
  EXPECT_EQ(read(file), *cf::write_rule_pack_pretty(custom()));
  EXPECT_EQ(ok("cf_rulepack_import", {{"path", file.string()}}), value(custom()));

  // A missing directory is an error and is not created on the way.
  EXPECT_EQ(error("cf_rulepack_export", {{"pack", official()}, {"path", (temp() / "no" / "p.json").string()}}),
            "无法写入 " + (temp() / "no" / "p.json").string() + "：No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(temp() / "no"));
  // An empty path and a relative one are refused, each with its own message, so an export cannot
  // end up in whatever directory the program happens to run in.
  EXPECT_EQ(error("cf_rulepack_export", {{"pack", official()}, {"path", ""}}), "未指定保存路径");
  EXPECT_EQ(error("cf_rulepack_export", {{"pack", official()}, {"path", "p.json"}}), "保存路径必须是绝对路径：p.json");
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(RulePackCommands, TextConversions) {
  // The answer is a JSON string that holds the pack's text, not the pack as an object, so it can
  // go straight back in as the json argument.
  const json text = ok("cf_rulepack_to_json", {{"pack", value(custom())}});
  ASSERT_TRUE(text.is_string());
  EXPECT_EQ(text.get<std::string>(), *cf::write_rule_pack_pretty(custom()));
  EXPECT_EQ(ok("cf_rulepack_from_json", {{"json", text}}), value(custom()));
  EXPECT_EQ(error("cf_rulepack_from_json", {{"json", "{\n  \"version\": -1"}}),
            "invalid value: integer `-1`, expected u32 at line 2 column 15");
  EXPECT_EQ(error("cf_rulepack_from_json", {{"json", ""}}), "EOF while parsing a value at line 1 column 0");
}

}  // namespace

// Every answer that is a pack is the compact writer's text itself, its members in declared order
// rather than sorted.
TEST_F(RulePackCommands, PackAnswersKeepTheWritersText) {
  const std::string official_text = cf::write_rule_pack_json(cf::official_rule_pack());
  const std::string custom_text = cf::write_rule_pack_json(custom());
  // A guard for the test itself: json sorts its keys, and if the sorted text equalled the
  // writer's, the comparisons below could not tell the two apart.
  ASSERT_NE(json::parse(official_text).dump(), official_text);  // sorting would change it
  const auto file = temp() / "pack.json";
  std::ofstream(file, std::ios::binary) << *cf::write_rule_pack_pretty(custom());

  ok("cf_save_rulepack", {{"pack", value(custom())}});
  EXPECT_EQ(ok_text("cf_get_rulepack"), custom_text);
  EXPECT_EQ(ok_text("cf_default_rulepack"), official_text);
  // The file and the string hold the pretty form, yet the answer is compact: the text is read into
  // a pack and written anew, not passed through.
  EXPECT_EQ(ok_text("cf_rulepack_import", {{"path", file.string()}}), custom_text);
  EXPECT_EQ(ok_text("cf_rulepack_from_json", {{"json", *cf::write_rule_pack_pretty(custom())}}), custom_text);
  EXPECT_EQ(ok_text("cf_reset_rulepack"), official_text);
  EXPECT_EQ(ok_text("cf_get_rulepack"), official_text);
}

// Keeps a rule that several callers apply written once: each pattern below may stand in src/ only in
// the one file its row names. A caller keeps its own text and calls the rule's function.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifndef VELTORA_SOURCE_DIR
#error "VELTORA_SOURCE_DIR must name the source tree"
#endif

namespace {

namespace fs = std::filesystem;

struct Rule {
  const char* what;
  std::regex pattern;
  std::string home;  // relative to src/
};

std::vector<Rule> rules() {
  return {
      // "spent + estimate > budget", however its operands are named.
      {"the monthly budget rule", std::regex(R"(\b(spent|estimate|est)\s*\+\s*[\w.]+\s*>\s*[\w.]*budget\b)"),
       "scheduler/runs.h"},
      // The list of task kinds written as a chain of comparisons.
      {"the task kinds", std::regex(R"re("(probe|audit|report)"\s*(&&|\|\|)\s*\w+\s*[!=]=\s*"(probe|audit|report)")re"),
       "scheduler/tasks.cpp"},
      // The monthly budget read from its setting: one reader, so every check parses it alike.
      {"the monthly budget's reading",
       std::regex(R"(get_setting\([^;]*(kAutomationBudgetYuan|kBudgetKey|"automation_budget_yuan"))"),
       "scheduler/runs.cpp"},
  };
}

// The numbers of the lines of `text` the pattern matches.
std::vector<int> matching_lines(const std::string& text, const std::regex& pattern) {
  std::vector<int> lines;
  std::istringstream in(text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (std::regex_search(line, pattern)) lines.push_back(number);
  }
  return lines;
}

TEST(OneRule, EachSharedRuleIsWrittenInItsOneFile) {
  const fs::path src = fs::path(VELTORA_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(src));
  const auto table = rules();
  std::vector<int> homes_found(table.size(), 0);
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string file = fs::relative(entry.path(), src).generic_string();
    for (std::size_t i = 0; i < table.size(); ++i) {
      const auto lines = matching_lines(text.str(), table[i].pattern);
      if (file == table[i].home) {
        homes_found[i] += static_cast<int>(lines.size());
        continue;
      }
      for (int line : lines) {
        ADD_FAILURE() << "src/" << file << ":" << line << ": writes " << table[i].what << " again; call its function in src/"
                      << table[i].home;
      }
    }
  }
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(homes_found[i], 1) << table[i].what << " should stand once in src/" << table[i].home;
  }
}

TEST(OneRule, ThePatternsKnowTheRulesWhateverTheNames) {
  const auto table = rules();
  struct Case {
    std::size_t rule;
    const char* line;
    bool matches;
  };
  const Case cases[] = {
      {0, "  if (spent + estimate > budget) {", true},
      {0, "  if (spent + estimate.estimate > budget) {", true},
      {0, "  if (!(spent + est > stored_budget)) return std::nullopt;", true},
      {0, "  bool over() const { return spent + estimate > budget; }", true},
      {0, "  out.spent = round_half_away(db::month_automation_spend(pool), 3);", false},
      {1, R"(  if (kind != "probe" && kind != "audit" && kind != "report") {)", true},
      {1, R"(  return kind == "probe" || kind == "audit" || kind == "report";)", true},
      {1, R"(  if (kind == "audit") {)", false},
      {2, "    stored_budget = db::get_setting(pool, db::setting_keys::kAutomationBudgetYuan);", true},
      {2, R"(  auto text = get_setting(pool, "automation_budget_yuan");)", true},
      {2, "    const auto text = db::get_setting(pool, kBudgetKey);", true},
      {2, "  db::set_setting(pool, kBudgetKey, text);", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::regex_search(std::string(c.line), table[c.rule].pattern), c.matches) << c.line;
  }
}

}  // namespace

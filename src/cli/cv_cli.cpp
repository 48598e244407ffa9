#include "cli/cv_cli.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <charconv>
#include <string_view>
#include <vector>

#include "core/unicode.h"
#include "core/version.h"

namespace veltora::cli {
namespace {

constexpr const char* kAbout = "Veltora GEO 数据只读 CLI（供 AI Agent / 脚本调用）";
constexpr const char* kAfterHelp = "示例：cv overview --project 我的品牌 --pretty";
constexpr const char* kProjectHelp = "项目 id 或名称（仅一个项目时可省略；可放在子命令后）";
constexpr const char* kPrettyHelp = "JSON 缩进输出（人类阅读；默认单行紧凑，供程序消费）";

// A subcommand's own option: none, a number with a default, or a required text.
struct Row {
  const char* name;
  CvCommand command;
  ReadOp read;
  const char* help;
  const char* option = nullptr;  // "--days", "--limit" or "--id"
  const char* value_name = nullptr;
  const char* default_number = nullptr;  // nullptr for the required text
  const char* option_help = nullptr;
};

constexpr std::array<Row, 15> kRows{{
    {"meta", CvCommand::Meta, ReadOp::Overview, "接口元信息：契约版本/schema 版本/平台清单/数据规模"},
    {"projects", CvCommand::Projects, ReadOp::Overview, "项目列表（含问题数与最近探测时间）"},
    {"overview", CvCommand::ProjectRead, ReadOp::Overview, "看板总览：总分/环比/平台卡/分类型口径/情绪分布/引用域名"},
    {"trend", CvCommand::ProjectRead, ReadOp::Trend, "按日趋势（默认最近 30 天）", "--days", "DAYS", "30", "最近 N 天"},
    {"sources", CvCommand::ProjectRead, ReadOp::Sources, "信源地图：域名分类/官网被引/竞品对比/平台×分类透视"},
    {"top-cited", CvCommand::ProjectRead, ReadOp::TopCited, "被引 URL Top 榜", "--limit", "LIMIT", "20", "返回条数（上限 100）"},
    {"problems", CvCommand::ProjectRead, ReadOp::Problems, "问题池清单（含分组/类型/启用状态）"},
    {"matrix", CvCommand::ProjectRead, ReadOp::Matrix, "问题×平台提及矩阵（最新完整解析轮）"},
    {"competitors", CvCommand::ProjectRead, ReadOp::Competitors, "竞品对标：提及率/SOV/同题胜率/被截流问题"},
    {"audits", CvCommand::ProjectRead, ReadOp::Audits, "官网 GEO 体检历史列表", "--limit", "LIMIT", "20", "返回条数"},
    {"audit", CvCommand::ProjectRead, ReadOp::Audit, "单条体检完整记录（分组得分/检查项/AI 评审）", "--id", "ID", nullptr,
     "体检记录 id（cv audits 查得）"},
    {"insights", CvCommand::ProjectRead, ReadOp::Insights, "已缓存的 AI 解读（诊断/品牌画像/信源分析；不发起生成）"},
    {"brief", CvCommand::ProjectRead, ReadOp::Brief, "GEO 内容写作简报：问题缺口/强势题/负面/共识信源/竞品截流/品牌语境"},
    {"traffic-imports", CvCommand::ProjectRead, ReadOp::TrafficImports, "流量分析导入历史：日志文件名/解析行数/AI 爬虫来访/AI 引荐访客"},
    {"traffic-analysis", CvCommand::ProjectRead, ReadOp::TrafficAnalysis, "单次流量导入完整分析：AI 爬虫来访/被抓页面/AI 引荐流量与落地页",
     "--id", "ID", nullptr, "导入 id（cv traffic-imports 查得）"},
}};

// The two global options as declared on one level (the program or a subcommand).
struct Globals {
  std::string project;
  bool pretty = false;
  CLI::Option* project_option = nullptr;
  CLI::Option* pretty_option = nullptr;
};

void declare_globals(CLI::App& app, Globals& globals) {
  globals.project_option = app.add_option("-p,--project", globals.project, kProjectHelp)->type_name("PROJECT");
  globals.pretty_option =
      app.add_flag("--pretty", globals.pretty, kPrettyHelp)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

std::optional<std::uint32_t> decimal_u32(std::string_view text) {
  // Decimal digits only: the parser's own conversion would also read "0x10" or a leading-zero octal.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A word of the command line as a refusal shows it: its first characters, so that a long one
// leaves the line readable.
std::string shown(std::string_view word, size_t chars = 40) { return truncate_chars(word, chars); }

const CLI::Validator kWholeNumber(
    [](std::string& value) -> std::string {
      if (decimal_u32(value)) return {};
      return fmt::format("「{}」不是 0 到 4294967295 之间的整数", shown(value));
    },
    "");

struct Slot {
  const Row* row;
  CLI::App* app = nullptr;
  Globals globals;
  std::string value;
};

constexpr std::string_view kSeeHelp = "运行 cv --help 查看用法（子命令的选项：cv <子命令> --help）";

// A refusal of the command line: the "错误：" line and where to read the usage, exit code 2.
CvParse refused(std::string_view message) {
  return {std::nullopt, 2, {}, fmt::format("错误：{}\n{}\n", message, kSeeHelp)};
}

// The words no level of the command line could place, as one refusal.
std::string unrecognised(const std::vector<std::string>& words) {
  return fmt::format("无法识别的参数：{}", shown(fmt::format("{}", fmt::join(words, " "))));
}

// The parser's refusal in the program's own words. The parser's English message is read only for
// the names it carries (option, surplus words); any form not known here is shown whole. `unplaced`
// holds the words no level of the command line could place, in the order given.
std::string refusal_text(const CLI::ParseError& e, const std::vector<std::string>& unplaced) {
  const std::string_view what = e.what();
  const auto after = [&](std::string_view mark) -> std::optional<std::string_view> {
    const size_t at = what.find(mark);
    if (at == std::string_view::npos) return std::nullopt;
    return what.substr(at + mark.size());
  };
  const auto before = [&](std::string_view mark) -> std::optional<std::string_view> {
    const size_t at = what.find(mark);
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    return what.substr(0, at);
  };
  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
    if (what.starts_with("A subcommand") || what.starts_with("Requires at least")) {
      // A word that names no subcommand is what the user meant as one.
      for (const std::string& word : unplaced) {
        if (!word.starts_with("-")) return fmt::format("未知的子命令：{}", shown(word));
      }
      if (!unplaced.empty()) return unrecognised(unplaced);
      return "缺少子命令";
    }
    // A misspelt option is the mistake to name (`audit --idd x` lacks --id because of it).
    if (!unplaced.empty()) return unrecognised(unplaced);
    if (auto option = before(" is required")) return fmt::format("缺少必填选项 {}", *option);
  } else if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    // The parser lists the surplus words last first.
    if (!unplaced.empty()) return unrecognised(unplaced);
    if (auto words = after(" expected: ")) return fmt::format("无法识别的参数：{}", shown(*words));
  } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    const auto option = before(": ");
    if (option && what.ends_with(" missing")) return fmt::format("选项 {} 缺少取值", *option);
    if (option && what.find(": At Most ") != std::string_view::npos) return fmt::format("选项 {} 只能给一次", *option);
    if (auto flag = before(" was given a disallowed flag override")) return fmt::format("选项 {} 不接受取值", *flag);
  } else if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr) {
    if (auto option = before(": ")) return fmt::format("选项 {} 的取值无效：{}", *option, what.substr(option->size() + 2));
  } else if (dynamic_cast<const CLI::ConversionError*>(&e) != nullptr) {
    if (auto flag = before(": too many inputs for a flag")) return fmt::format("选项 {} 不接受取值", *flag);
    if (auto flag = before(": Should be true/false or a number")) return fmt::format("选项 {} 不接受取值", *flag);
    if (auto rest = after("Could not convert: ")) {
      const size_t eq = rest->find(" = ");
      if (eq != std::string_view::npos) {
        return fmt::format("选项 {} 的取值「{}」无法识别", rest->substr(0, eq), shown(rest->substr(eq + 3)));
      }
    }
  }
  return fmt::format("命令行有误：{}", shown(what, 160));
}

}  // namespace

int cli_exit_code(CliErrorKind kind) {
  switch (kind) {
    case CliErrorKind::Query:
      return 1;
    case CliErrorKind::DataUnavailable:
      return 4;
    case CliErrorKind::ProjectSelection:
      return 5;
  }
  return 1;
}

CvParse parse_cv_command_line(int argc, const char* const* argv) {
  CLI::App app{kAbout, "cv"};
  app.footer(kAfterHelp);
  // The bare version, as all three programs print it.
  app.set_version_flag("-V,--version", kVersion);
  app.require_subcommand(1);
  Globals root;
  declare_globals(app, root);

  // Each subcommand declares the globals again (no fall-through to the program's options), so an
  // option of the program alone, such as --version, is refused after a subcommand.
  std::array<Slot, kRows.size()> slots;
  for (size_t i = 0; i < kRows.size(); ++i) {
    Slot& slot = slots[i];
    slot.row = &kRows[i];
    slot.app = app.add_subcommand(slot.row->name, slot.row->help);
    if (slot.row->option != nullptr) {
      CLI::Option* option = slot.app->add_option(slot.row->option, slot.value, slot.row->option_help);
      option->type_name(slot.row->value_name);
      if (slot.row->default_number != nullptr) {
        slot.value = slot.row->default_number;
        option->capture_default_str()->check(kWholeNumber);
      } else {
        option->required();
      }
    }
    declare_globals(*slot.app, slot.globals);
  }
  std::string topic;
  CLI::App* help = app.add_subcommand("help", "显示帮助；跟子命令名时显示该子命令的帮助");
  help->add_option("SUBCOMMAND", topic, "要查看帮助的子命令");

  if (argc <= 1) return {std::nullopt, 2, {}, app.help()};
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return {std::nullopt, 0, app.help(), {}};
  } catch (const CLI::CallForAllHelp&) {
    return {std::nullopt, 0, app.help(), {}};
  } catch (const CLI::CallForVersion& e) {
    return {std::nullopt, 0, std::string(e.what()) + "\n", {}};
  } catch (const CLI::ParseError& e) {
    return refused(refusal_text(e, app.remaining(true)));
  }

  if (help->parsed()) {
    if (topic.empty()) return {std::nullopt, 0, app.get_formatter()->make_help(&app, "cv", CLI::AppFormatMode::Normal), {}};
    for (const Slot& slot : slots) {
      if (topic == slot.row->name) return {std::nullopt, 0, slot.app->help("cv"), {}};
    }
    return refused(fmt::format("未知的子命令：{}", shown(topic)));
  }

  for (Slot& slot : slots) {
    if (!slot.app->parsed()) continue;
    const size_t projects = root.project_option->count() + slot.globals.project_option->count();
    const size_t pretties = root.pretty_option->count() + slot.globals.pretty_option->count();
    if (projects > 1) return refused("选项 --project 只能给一次（子命令前后合计）");
    if (pretties > 1) return refused("选项 --pretty 只能给一次（子命令前后合计）");

    Cli cli;
    cli.command = slot.row->command;
    cli.read = slot.row->read;
    if (root.project_option->count() > 0) cli.project = root.project;
    if (slot.globals.project_option->count() > 0) cli.project = slot.globals.project;
    cli.pretty = pretties > 0;
    if (slot.row->option != nullptr) {
      if (slot.row->default_number != nullptr) {
        cli.params.number = decimal_u32(slot.value).value_or(0);
      } else {
        cli.params.id = slot.value;
      }
    }
    return {std::move(cli), 0, {}, {}};
  }
  return refused("缺少子命令");  // unreachable: a subcommand is required
}

}  // namespace veltora::cli

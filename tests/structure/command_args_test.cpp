// Every argument a command handler reads (`args.text("projectId")`, also inside the helpers it hands
// its arguments to) is one its table row declares, read by an accessor that fits the declared kind.
// A key renamed on one side only would otherwise surface at run time as "内部错误".

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "router/command_router.h"
#include "shell/command_table.h"

#ifndef VELTORA_SOURCE_DIR
#error "VELTORA_SOURCE_DIR must name the source tree"
#endif

namespace {

namespace fs = std::filesystem;

// Command -> declared key -> kind name (as ArgKind spells it).
using Declared = std::map<std::string, std::map<std::string, std::string>>;

// Kinds are compared as strings, so the cases below can write a declared table by hand with the
// same names the program's own table yields.
const char* kind_name(veltora::ArgKind kind) {
  using veltora::ArgKind;
  switch (kind) {
    case ArgKind::Text: return "Text";
    case ArgKind::OptText: return "OptText";
    case ArgKind::Flag: return "Flag";
    case ArgKind::OptFlag: return "OptFlag";
    case ArgKind::Integer: return "Integer";
    case ArgKind::OptInteger: return "OptInteger";
    case ArgKind::Count: return "Count";
    case ArgKind::Number: return "Number";
    case ArgKind::OptNumber: return "OptNumber";
    case ArgKind::Texts: return "Texts";
    case ArgKind::OptTexts: return "OptTexts";
    case ArgKind::Structured: return "Structured";
    case ArgKind::OptStructured: return "OptStructured";
    case ArgKind::Value: return "Value";
  }
  // This name is in none of the sets of accessor_fits, so a kind without a case above makes each
  // read of such an argument a fault instead of passing unnoticed.
  return "?";
}

// Takes the declared side from the router linked into the test, while parse_sources takes the
// reading side from the source text; argument_faults joins the two by command name.
Declared program_table() {
  Declared out;
  for (const veltora::CommandEntry* entry : veltora::command_router().entries()) {
    auto& keys = out[std::string(entry->name)];
    for (std::size_t i = 0; i < entry->arg_count(); ++i) keys[entry->args[i].key] = kind_name(entry->args[i].kind);
  }
  return out;
}

// The kinds each accessor reads without failing: an optional accessor also takes the required kind.
bool accessor_fits(const std::string& accessor, const std::string& kind) {
  // The fit runs one way: opt_text on a Text key passes, but text on an OptText key is a fault,
  // because the value may be absent.
  static const std::map<std::string, std::set<std::string>> kFits = {
      {"text", {"Text"}},
      {"opt_text", {"Text", "OptText"}},
      {"flag", {"Flag"}},
      {"opt_flag", {"Flag", "OptFlag"}},
      {"integer", {"Integer"}},
      {"opt_integer", {"Integer", "OptInteger"}},
      {"count", {"Count"}},
      {"number", {"Number"}},
      {"opt_number", {"Number", "OptNumber"}},
      {"texts", {"Texts"}},
      {"opt_texts", {"Texts", "OptTexts"}},
      {"structured", {"Structured"}},
      {"opt_structured", {"Structured", "OptStructured"}},
      {"value", {"Value"}},
  };
  auto it = kFits.find(accessor);
  // An accessor missing from the map fits no kind, so a new accessor needs an entry here before a
  // handler can read a declared key with it.
  return it != kFits.end() && it->second.count(kind) > 0;
}

struct Read {
  std::string accessor;
  std::string key;
  // Counted from 1 in the whole file, not in the function body.
  int line;
};

struct Function {
  // Empty when the parameter is unnamed; such a function has no reads and no calls.
  std::string args_name;  // the name of its `const CommandArgs&` parameter
  std::vector<Read> reads;
  std::set<std::string> calls;  // functions of the same file it hands its arguments to
};

struct SourceFile {
  std::string path;  // relative to src/
  std::string text;
};

struct Parsed {
  std::map<std::string, std::pair<std::string, std::string>> rows;  // command -> (file, handler)
  std::map<std::string, std::map<std::string, Function>> functions;  // file -> name -> function
};

// Counts the line breaks before the position, so a match on the first line gives 1.
int line_at(const std::string& text, std::size_t pos) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
}

// The text between the brace at `open` and its partner (comments, string and character literals skipped).
std::string braced_body(const std::string& text, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    // Comments must be skipped before quotes are looked at: the apostrophe in "// the note's
    // project" would otherwise open a character literal, run past the closing brace and pull the
    // next function's reads into this body.
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      i = std::min(text.find('\n', i), text.size());
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      // Stops on the closing slash, which the loop's own step then passes; an unclosed comment
      // ends the scan.
      i = std::min(text.find("*/", i + 2), text.size()) + 1;
    } else if (c == '"' || c == '\'') {
      for (++i; i < text.size() && text[i] != c; ++i) {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // literal.
        if (text[i] == '\\') ++i;
      }
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return text.substr(open, i - open + 1);
    }
  }
  // Without a partner brace, everything from the opening brace to the end of the text counts as
  // the body.
  return text.substr(open);
}

// The unqualified name of the call whose argument list holds `at` (an opening parenthesis or a comma
// there); nothing for a qualified or member call.
std::optional<std::string> enclosing_call(const std::string& body, std::size_t at) {
  int depth = 0;
  // Walks backwards from the position itself, so an opening parenthesis there is taken at once.
  // From the last comma in load(ctx, f(x), args), the closing parenthesis of f(x) raises the depth
  // to 1, its opening one brings it back to 0, and the next opening one belongs to load.
  for (std::size_t i = at + 1; i-- > 0;) {
    const char c = body[i];
    if (c == ')') {
      ++depth;
    } else if (c == '(' && depth-- == 0) {
      std::size_t end = i;
      while (end > 0 && std::isspace(static_cast<unsigned char>(body[end - 1]))) --end;
      std::size_t begin = end;
      while (begin > 0 && (std::isalnum(static_cast<unsigned char>(body[begin - 1])) || body[begin - 1] == '_')) --begin;
      // A parenthesis with no name before it only groups an expression, so there is no callee to
      // follow.
      if (begin == end) return std::nullopt;
      const bool qualified = begin > 0 && (body[begin - 1] == ':' || body[begin - 1] == '.' || body[begin - 1] == '>');
      if (qualified) return std::nullopt;
      return body.substr(begin, end - begin);
    }
  }
  return std::nullopt;
}

Parsed parse_sources(const std::vector<SourceFile>& files) {
  // A row: {"name", RunMode::Task or its short name, Managed::State or its short name, handler, …
  static const std::regex kRow(
      R"re(\{\s*"([^"]+)"\s*,\s*(?:RunMode::\w+|[A-Z]\w*)\s*,\s*(?:Managed::\w+|[A-Z]\w*)\s*,\s*(?:\w+::)*(\w+)\s*[,}])re");
  // The match must end in an opening brace, which leaves out plain declarations. The parameter
  // list may hold no parentheses, braces or semicolons, so a match cannot run across from one
  // function into another. Group 1 is the function name, group 3 the parameter name.
  static const std::regex kDefinition(
      R"re(\b(\w+)\s*\(([^;{}()]*\bconst\s+CommandArgs\s*&\s*(\w*)[^;{}()]*)\)\s*(?:const\s*)?\{)re");
  Parsed out;
  for (const auto& f : files) {
    for (std::sregex_iterator it(f.text.begin(), f.text.end(), kRow), end; it != end; ++it) {
      out.rows[(*it)[1]] = {f.path, (*it)[2]};
    }
    // Creates the file's entry even when no function matches, which argument_faults relies on when
    // it looks up the file of a row with at().
    auto& functions = out.functions[f.path];
    for (std::sregex_iterator it(f.text.begin(), f.text.end(), kDefinition), end; it != end; ++it) {
      // The last character of the match is the opening brace, where braced_body has to start.
      const std::size_t open = static_cast<std::size_t>(it->position(0) + it->length(0) - 1);
      const std::string body = braced_body(f.text, open);
      Function fn;
      fn.args_name = (*it)[3];
      // With an empty name the patterns below would lose their anchor and match member calls on
      // unrelated objects.
      if (!fn.args_name.empty()) {
        // Only a key written as a single string literal is seen; a key held in a variable is not
        // checked.
        const std::regex read("\\b" + fn.args_name + R"re(\.(\w+)\(\s*"([^"]*)"\s*\))re");
        for (std::sregex_iterator r(body.begin(), body.end(), read), rend; r != rend; ++r) {
          // The match position counts from the body's opening brace, so the brace's offset is
          // added to get the line in the file.
          fn.reads.push_back({(*r)[1], (*r)[2], line_at(f.text, open + static_cast<std::size_t>(r->position(0)))});
        }
        // The arguments handed on whole: the function of the call they stand in, unless qualified
        // (a function of another file or a member).
        const std::regex handed(R"re([(,]\s*)re" + fn.args_name + R"re(\s*[,)])re");
        for (std::sregex_iterator c(body.begin(), body.end(), handed), cend; c != cend; ++c) {
          if (auto callee = enclosing_call(body, static_cast<std::size_t>(c->position(0)))) fn.calls.insert(*callee);
        }
      }
      functions[(*it)[1]] = std::move(fn);
    }
  }
  return out;
}

// The reads of a function and of every function of its file it hands its arguments to.
void collect_reads(const std::map<std::string, Function>& functions, const std::string& name,
                   std::set<std::string>& seen, std::vector<Read>& out) {
  // The set of visited names ends the recursion when helpers call each other, and keeps a helper
  // reached by two paths from being reported twice.
  if (!seen.insert(name).second) return;
  auto fn = functions.find(name);
  // A name that is not among the file's matched functions, such as a function defined elsewhere,
  // ends this branch quietly.
  if (fn == functions.end()) return;
  out.insert(out.end(), fn->second.reads.begin(), fn->second.reads.end());
  for (const auto& callee : fn->second.calls) collect_reads(functions, callee, seen, out);
}

// Checks one direction only: a read must be declared, but a declared key that nobody reads is no
// fault. A command without a row or handler gives one fault and is then skipped, since there are
// no reads to compare.
std::vector<std::string> argument_faults(const Declared& declared, const std::vector<SourceFile>& files) {
  const Parsed parsed = parse_sources(files);
  std::vector<std::string> faults;
  for (const auto& [command, keys] : declared) {
    auto row = parsed.rows.find(command);
    if (row == parsed.rows.end()) {
      faults.push_back("\"" + command + "\": no table row found in the command sources");
      continue;
    }
    const auto& [file, handler] = row->second;
    const auto& functions = parsed.functions.at(file);
    if (!functions.count(handler)) {
      faults.push_back("src/" + file + ": \"" + command + "\": no handler " + handler + "(…, const CommandArgs&) found");
      continue;
    }
    std::set<std::string> seen;
    std::vector<Read> reads;
    collect_reads(functions, handler, seen, reads);
    // A helper shared by several commands is checked once for each, against that command's own
    // keys; the fault then gives the line inside the helper.
    for (const auto& r : reads) {
      const std::string where = "src/" + file + ":" + std::to_string(r.line) + ": \"" + command + "\" ";
      auto kind = keys.find(r.key);
      if (kind == keys.end()) {
        faults.push_back(where + "reads key \"" + r.key + "\", which its row does not declare");
      } else if (!accessor_fits(r.accessor, kind->second)) {
        faults.push_back(where + "reads key \"" + r.key + "\" with " + r.accessor + "(), but declares it " +
                         kind->second);
      }
    }
  }
  return faults;
}

std::vector<SourceFile> command_sources() {
  std::vector<SourceFile> files;
  const fs::path src = fs::path(VELTORA_SOURCE_DIR) / "src";
  for (const auto& entry : fs::recursive_directory_iterator(src / "commands")) {
    if (!entry.is_regular_file() || entry.path().extension() != ".cpp") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    // The path is relative to src with forward slashes on every platform, because the fault texts
    // put "src/" in front of it.
    files.push_back({fs::relative(entry.path(), src).generic_string(), text.str()});
  }
  return files;
}

TEST(CommandArgs, EveryHandlerReadsOnlyTheKeysItsRowDeclares) {
  const Declared declared = program_table();
  // An empty or nearly empty table would leave the loop below little to check and let the test
  // pass for nothing, so the test stops here instead.
  ASSERT_GT(declared.size(), 150u);
  for (const auto& fault : argument_faults(declared, command_sources())) ADD_FAILURE() << fault;
}

bool any_fault_says(const std::vector<std::string>& faults, const std::string& text) {
  return std::any_of(faults.begin(), faults.end(), [&](const std::string& f) { return f.find(text) != f.npos; });
}

TEST(CommandArgs, AKeyReadButNotDeclaredIsCaught) {
  const Declared declared = {{"get_note", {{"projectId", "Text"}, {"limit", "OptInteger"}}}};
  // The short names T and S exercise the row pattern's second form, without RunMode:: and
  // Managed::.
  const std::string row = "const CommandEntry kRows[] = {\n"
                          "    {\"get_note\", T, S, get_note,\n"
                          "     {{\"projectId\", ArgKind::Text}, {\"limit\", ArgKind::OptInteger}}},\n};\n";
  struct Case {
    const char* what;
    std::string handler;
    const char* fault;  // a text one fault contains; null when the source is sound
  };
  const Case cases[] = {
      {"the declared keys",
       "json get_note(CommandContext& ctx, const CommandArgs& args) {\n"
       "  return load(ctx, args.text(\"projectId\"), args.opt_integer(\"limit\"));\n}\n",
       nullptr},
      {"an optional accessor on a required key",
       "json get_note(CommandContext&, const CommandArgs& a) { return a.opt_text(\"projectId\"); }\n", nullptr},
      {"a renamed key",
       "json get_note(CommandContext& ctx, const CommandArgs& args) {\n  return load(ctx, args.text(\"project\"));\n}\n",
       "src/commands/notes.cpp:2: \"get_note\" reads key \"project\", which its row does not declare"},
      {"a key read in a helper",
       "std::string id_of(const CommandArgs& args) { return args.text(\"projectID\"); }\n"
       "json get_note(CommandContext& ctx, const CommandArgs& args) { return load(ctx, id_of(args)); }\n",
       "\"get_note\" reads key \"projectID\""},
      {"another kind",
       "json get_note(CommandContext& ctx, const CommandArgs& args) { return load(ctx, args.integer(\"limit\")); }\n",
       "reads key \"limit\" with integer(), but declares it OptInteger"},
      {"a comment with an apostrophe",
       "json get_note(CommandContext& ctx, const CommandArgs& args) {\n  // the note's project\n"
       "  return load(ctx, args.text(\"projectId\"));\n}\n"
       "json other(CommandContext& ctx, const CommandArgs& args) { return args.text(\"x\"); }\n",
       nullptr},
      {"a row without its handler", "json other(CommandContext& ctx, const CommandArgs& args) { return {}; }\n",
       "\"get_note\": no handler get_note"},
  };
  for (const auto& c : cases) {
    const auto faults = argument_faults(declared, {{"commands/notes.cpp", c.handler + row}});
    if (c.fault == nullptr) {
      // The message is built only when the expectation fails, so front() is reached only with at
      // least one fault present.
      EXPECT_TRUE(faults.empty()) << c.what << ": " << faults.front();
    } else {
      EXPECT_TRUE(any_fault_says(faults, c.fault)) << c.what << ": expected \"" << c.fault << "\"";
    }
  }
  // With no source files at all, the declared command must still be reported, not skipped.
  EXPECT_TRUE(any_fault_says(argument_faults(declared, {}), "\"get_note\": no table row found"));
}

}  // namespace

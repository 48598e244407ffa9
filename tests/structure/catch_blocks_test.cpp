// No failure is swallowed without a word: every catch block in src/ logs, passes the exception on,
// turns it into the caller's error (it uses what it caught, or makes an error value or refusal), or
// catches a reader's own failure (JSON, Base64, the command line, a number's text) and answers "does
// not read". The few that deliberately do none of these stand in the list below, each with the
// one-line reason that its block carries as a comment.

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

struct Allowed {
  const char* file;    // relative to src/
  const char* reason;  // the comment the block carries
};

// Where a failure has no one to be told or nowhere better to go.
const std::vector<Allowed>& allowed() {
  static const std::vector<Allowed> list = {
      // The fault record and the log are where failures are said: they cannot say their own.
      {"process/panic_log.cpp", "The fault record never fails its caller."},
      {"process/panic_log.cpp", "An exception of no known type is recorded under the unknown-panic text."},
      {"shell/log_pipeline.cpp", "A clock that throws gives way to the system's."},
      {"shell/log_pipeline.cpp", "Formatting failed (out of memory): the event is lost for the console only."},
      {"shell/log_pipeline.cpp", "Counted: the pipeline reports its dropped lines."},
      {"shell/log_pipeline.cpp", "A failing sink loses this batch; the writer goes on."},
      {"database/failure_policy.cpp", "Recording must never turn one failure into two."},
      {"database/failure_policy.cpp", "An exception of no known type is a fault like any other."},
      {"commands/report_preview.cpp", "Logging failed; the sweep is done either way."},
      // Clean-up on a path that is already failing or ending, where the pool or the next start acts.
      {"database/sqlite.cpp", "The pool rolls back any transaction still open when the connection comes back."},
      {"database/sqlite.cpp", "No room to keep it: the statement is finalized instead."},
      {"database/sqlite.cpp", "A connection that cannot run a statement is no live one."},
      {"database/pool.cpp", "A connection that cannot roll back is dropped, not reused."},
      {"database/migrator.cpp", "Outside a transaction this does not fail; the start-up fails and closes the pool anyway."},
      {"database/migrator.cpp", "A version that cannot be read counts as 0, which the console programs refuse as too old."},
      // Events to the page are a courtesy: the run they report goes on without them.
      {"scheduler/activities.cpp", "A page that cannot take the event changes nothing about the run."},
      {"scheduler/activities.cpp", "As for activity events: the round goes on whatever the page does."},
      // A stopped task ends as stopped: the round reports it.
      {"probe/registry.cpp", "A stopped task ends as stopped; the round reports it."},
      // Only allocation failure gets here: these never-failing helpers answer "does not read".
      {"core/json_util.cpp", "Only allocation failure can get here."},
      {"cli/cv_run.cpp", "only allocation failure gets here"},
  };
  return list;
}

struct CatchBlock {
  int line = 0;
  std::string declaration;  // inside the parentheses
  std::string code;         // the body without comments and literals
  std::string text;         // the body as written
};

// The text with comments and string and character literals blanked (newlines kept), so that a
// "catch" inside either is not taken for one and the body's code can be searched alone.
std::string code_only(const std::string& text) {
  std::string out = text;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < n; ++k) {
      if (out[k] != '\n') out[k] = ' ';
    }
  };
  while (i < n) {
    if (text.compare(i, 2, "//") == 0) {
      const std::size_t end = text.find('\n', i);
      blank(i, end == std::string::npos ? n : end);
      i = end == std::string::npos ? n : end;
    } else if (text.compare(i, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", i + 2);
      const std::size_t stop = end == std::string::npos ? n : end + 2;
      blank(i, stop);
      i = stop;
    } else if (text[i] == 'R' && i + 1 < n && text[i + 1] == '"' &&
               (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_'))) {
      const std::size_t open = text.find('(', i + 2);
      if (open == std::string::npos) break;
      const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = text.find(close, open);
      const std::size_t stop = end == std::string::npos ? n : end + close.size();
      blank(i + 2, stop - 1);
      i = stop;
    } else if (text[i] == '"' || text[i] == '\'') {
      const char quote = text[i];
      std::size_t k = i + 1;
      while (k < n && text[k] != quote && text[k] != '\n') k += text[k] == '\\' ? 2 : 1;
      blank(i + 1, k);
      i = k + 1;
    } else {
      ++i;
    }
  }
  return out;
}

std::size_t matching(const std::string& code, std::size_t open, char left, char right) {
  int depth = 0;
  for (std::size_t k = open; k < code.size(); ++k) {
    if (code[k] == left) ++depth;
    if (code[k] == right && --depth == 0) return k;
  }
  return std::string::npos;
}

std::vector<CatchBlock> catch_blocks(const std::string& text) {
  const std::string code = code_only(text);
  std::vector<CatchBlock> blocks;
  static const std::regex keyword(R"(\bcatch\s*\()");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), keyword); it != std::sregex_iterator(); ++it) {
    const std::size_t open = static_cast<std::size_t>(it->position()) + it->length() - 1;
    const std::size_t close = matching(code, open, '(', ')');
    if (close == std::string::npos) continue;
    const std::size_t brace = code.find_first_not_of(" \t\n", close + 1);
    if (brace == std::string::npos || code[brace] != '{') continue;
    const std::size_t end = matching(code, brace, '{', '}');
    if (end == std::string::npos) continue;
    CatchBlock block;
    block.line = 1 + static_cast<int>(std::count(code.begin(), code.begin() + it->position(), '\n'));
    block.declaration = code.substr(open + 1, close - open - 1);
    block.code = code.substr(brace + 1, end - brace - 1);
    block.text = text.substr(brace + 1, end - brace - 1);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// Why the block is sound, or empty when it does none of the sound things.
std::string sound_because(const CatchBlock& block) {
  static const std::regex logs(R"(\bVLOG_(ERROR|WARN|INFO|DEBUG|TRACE|AT)\s*\(|\brecord_(failure|fault)\s*\()");
  static const std::regex passes_on(R"(\bthrow\b|\bcurrent_exception\s*\(|\brethrow_exception\s*\()");
  static const std::regex makes_error(R"(\bunexpected\s*\(|\bRefusal\s*\(|\bCommandError\s*\(|::error\s*\()");
  static const std::regex reader_failure(
      R"(json::exception|json::parse_error|Base64Error|CLI::\w+|std::invalid_argument|std::out_of_range)");
  static const std::regex name(R"(&&?\s*(\w+)\s*$)");
  if (std::regex_search(block.code, logs)) return "logs";
  if (std::regex_search(block.code, passes_on)) return "passes it on";
  if (std::regex_search(block.code, makes_error)) return "makes an error";
  std::smatch caught;
  if (std::regex_search(block.declaration, caught, name) &&
      std::regex_search(block.code, std::regex("\\b" + caught[1].str() + "\\b"))) {
    return "uses what it caught";
  }
  if (std::regex_search(block.declaration, reader_failure)) return "a reader's failure";
  return {};
}

// The entry of the list that lets this block stand, if any.
const Allowed* allowed_for(const std::string& file, const CatchBlock& block) {
  for (const Allowed& entry : allowed()) {
    if (file == entry.file && block.text.find(entry.reason) != std::string::npos) return &entry;
  }
  return nullptr;
}

TEST(CatchBlocks, EveryCatchLogsPassesOnTurnsIntoAnErrorOrIsListedWithItsReason) {
  const fs::path src = fs::path(VELTORA_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(src));
  std::vector<int> used(allowed().size(), 0);
  int seen = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string file = fs::relative(entry.path(), src).generic_string();
    for (const CatchBlock& block : catch_blocks(text.str())) {
      ++seen;
      if (!sound_because(block).empty()) continue;
      if (const Allowed* listed = allowed_for(file, block)) {
        ++used[static_cast<std::size_t>(listed - allowed().data())];
        continue;
      }
      ADD_FAILURE() << "src/" << file << ":" << block.line << ": catch (" << block.declaration
                    << ") swallows the failure: log it, pass it on or make it the caller's error; a deliberate "
                       "ignore says why in one line and joins the list of this test";
    }
  }
  EXPECT_GT(seen, 200) << "the sources were not read";
  for (std::size_t i = 0; i < allowed().size(); ++i) {
    EXPECT_GT(used[i], 0) << "src/" << allowed()[i].file << ": no catch carries \"" << allowed()[i].reason
                          << "\" any more; drop it from the list";
  }
}

TEST(CatchBlocks, TheReaderTellsSoundBlocksFromSwallowingOnes) {
  struct Case {
    const char* source;
    bool sound;
  };
  const Case cases[] = {
      {"try { f(); } catch (const std::exception&) {\n  // An unreadable entry is a miss.\n}", false},
      {"try { f(); } catch (const db::DbError&) { rows.clear(); }", false},
      {"try { f(); } catch (...) { return 0; }", false},
      {"try { f(); } catch (const std::exception& e) { return {}; }", false},
      {"try { f(); } catch (const std::exception& e) { VLOG_WARN(kTarget, \"[X] {}\", e.what()); }", true},
      {"try { f(); } catch (const std::exception&) { VLOG_WARN(kTarget, \"[X] 失败\"); }", true},
      {"try { f(); } catch (const std::runtime_error& e) { throw Refusal(e.what()); }", true},
      {"try { f(); } catch (...) { promise->set_exception(std::current_exception()); }", true},
      {"try { f(); } catch (const probe::RoundBusy& busy) { return outcome(kSkipped, busy.what()); }", true},
      {"try { f(); } catch (const std::exception&) { return unexpected(std::string(kText)); }", true},
      {"try { f(); } catch (const json::exception&) { return std::nullopt; }", true},
      {"try { f(); } catch (const Base64Error&) { return false; }", true},
      // A comment or a text that merely names a log or a throw does nothing.
      {"try { f(); } catch (const std::exception&) {\n  // VLOG_WARN would be too loud; throw nothing\n}", false},
      {"try { f(); } catch (const std::exception&) { note = \"throw VLOG_WARN(\"; }", false},
  };
  for (const Case& c : cases) {
    const auto blocks = catch_blocks(c.source);
    ASSERT_EQ(blocks.size(), 1u) << c.source;
    EXPECT_EQ(!sound_because(blocks[0]).empty(), c.sound) << c.source;
  }
  // A catch inside a comment, a string or a raw string is no catch.
  EXPECT_TRUE(catch_blocks("// try { } catch (...) { }\nconst char* s = \"catch (...) {}\";\n"
                           "auto r = R\"js(try{x()}catch(e){})js\";")
                  .empty());
}

}  // namespace

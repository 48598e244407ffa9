#include "content_factory/lint_report.h"

#include "core/json_text.h"

#include <utility>

namespace veltora::content_factory {

namespace {

// Writes the report's JSON text straight from the findings, either as it is or, `quoted`, as the
// contents of one JSON string (every quotation mark and reverse solidus of the text escaped once
// more), so neither form is ever a tree of values or a second copy of the text.
class ReportWriter {
 public:
  ReportWriter(std::string& out, bool quoted) : out_(out), quoted_(quoted) {}

  // JSON punctuation and keys: ASCII without a reverse solidus.
  void syntax(std::string_view text) {
    if (!quoted_) {
      out_.append(text);
      return;
    }
    for (std::size_t from = 0;;) {
      const std::size_t quote = text.find('"', from);
      out_.append(text.substr(from, quote - from));
      if (quote == std::string_view::npos) return;
      out_ += "\\\"";
      from = quote + 1;
    }
  }

  void string(std::string_view text) {
    if (!quoted_) {
      append_json_string(out_, text);
      return;
    }
    scratch_.clear();
    append_json_string(scratch_, text);
    if (scratch_.find('\\') != std::string::npos) {
      append_json_string_body(out_, scratch_);
      return;
    }
    // Nothing escaped inside: only the two quotation marks gain a reverse solidus.
    out_ += "\\\"";
    out_.append(scratch_, 1, scratch_.size() - 2);
    out_ += "\\\"";
  }

  void number(uint64_t value) { append_json_number(out_, value); }

  void member(std::string_view key, std::string_view text) {
    key_of(key);
    string(text);
  }
  void member(std::string_view key, uint64_t value) {
    key_of(key);
    number(value);
  }

 private:
  void key_of(std::string_view key) {
    syntax("\"");
    syntax(key);
    syntax("\":");
  }

  std::string& out_;
  bool quoted_;
  std::string scratch_;
};

// A finding's members in declared order; the sorted form takes them in the byte order of the keys.
void write_finding(ReportWriter& w, const LintFinding& f, ReportKeys keys) {
  struct Member {
    std::string_view key;
    const std::string* text;  // null for the line number
  };
  const Member declared[] = {{"rule_id", &f.rule_id}, {"severity", &f.severity}, {"message", &f.message},
                             {"line_no", nullptr},    {"excerpt", &f.excerpt},   {"suggest", &f.suggest}};
  static constexpr std::size_t kDeclared[] = {0, 1, 2, 3, 4, 5};
  static constexpr std::size_t kSorted[] = {4, 3, 2, 0, 1, 5};  // excerpt, line_no, message, rule_id, ...
  w.syntax("{");
  bool first = true;
  for (const std::size_t i : keys == ReportKeys::Declared ? kDeclared : kSorted) {
    if (!first) w.syntax(",");
    first = false;
    if (declared[i].text != nullptr) {
      w.member(declared[i].key, *declared[i].text);
    } else {
      w.member(declared[i].key, f.line_no);
    }
  }
  w.syntax("}");
}

void write_stats(ReportWriter& w, const LintStats& s, ReportKeys keys) {
  const std::pair<std::string_view, uint64_t> declared[] = {
      {"body_chars", s.body_chars},     {"headings", s.headings},   {"tables", s.tables},
      {"bold_total", s.bold_total},     {"bold_lead_paras", s.bold_lead_paras},
      {"prose_colons", s.prose_colons}, {"dashes", s.dashes},       {"avg_sentence_len", s.avg_sentence_len},
  };
  const std::pair<std::string_view, uint64_t> sorted[] = {
      {"avg_sentence_len", s.avg_sentence_len}, {"body_chars", s.body_chars}, {"bold_lead_paras", s.bold_lead_paras},
      {"bold_total", s.bold_total},             {"dashes", s.dashes},         {"headings", s.headings},
      {"prose_colons", s.prose_colons},         {"tables", s.tables},
  };
  w.syntax("{");
  bool first = true;
  for (const auto& [key, value] : keys == ReportKeys::Declared ? declared : sorted) {
    if (!first) w.syntax(",");
    first = false;
    w.member(key, value);
  }
  w.syntax("}");
}

void write_report(ReportWriter& w, const LintReport& report, ReportKeys keys) {
  w.syntax(R"({"findings":[)");
  bool first = true;
  for (const LintFinding& f : report.findings) {
    if (!first) w.syntax(",");
    first = false;
    write_finding(w, f, keys);
  }
  w.syntax("],");
  if (keys == ReportKeys::Declared) {
    w.syntax(R"("stats":)");
    write_stats(w, report.stats, keys);
    w.syntax(",");
    w.member("score", uint64_t{report.score});
    w.syntax(",");
    w.member("grade", report.grade);
    if (!report.rule_pack_note.empty()) {
      w.syntax(",");
      w.member("rule_pack_note", report.rule_pack_note);
    }
  } else {
    w.member("grade", report.grade);
    if (!report.rule_pack_note.empty()) {
      w.syntax(",");
      w.member("rule_pack_note", report.rule_pack_note);
    }
    w.syntax(",");
    w.member("score", uint64_t{report.score});
    w.syntax(R"(,"stats":)");
    write_stats(w, report.stats, keys);
  }
  w.syntax("}");
}

// Room for the whole text at once: growing a string of hundreds of megabytes by doubling would hold
// the old and the new buffer together. Escapes are rare, so a little slack covers them.
std::size_t expected_size(const LintReport& report, bool quoted) {
  const std::size_t per_finding = quoted ? 120 : 96;
  std::size_t bytes = 512 + report.grade.size() + report.rule_pack_note.size();
  for (const LintFinding& f : report.findings) {
    bytes += per_finding + f.rule_id.size() + f.severity.size() + f.message.size() + f.excerpt.size() + f.suggest.size();
  }
  return bytes + bytes / 64;
}

}  // namespace

std::string write_lint_report_json(const LintReport& report, ReportKeys keys) {
  std::string out;
  out.reserve(expected_size(report, false));
  ReportWriter writer(out, false);
  write_report(writer, report, keys);
  return out;
}

std::string write_lint_report_json_string(const LintReport& report) {
  std::string out;
  out.reserve(expected_size(report, true));
  out += '"';
  ReportWriter writer(out, true);
  write_report(writer, report, ReportKeys::Declared);
  out += '"';
  return out;
}

}  // namespace veltora::content_factory

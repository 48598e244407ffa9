/*
 * Reads the first worksheet of an .xlsx workbook into a sparse grid of text. read_first_sheet
 * opens the zip archive, follows the relationships from the package root to the workbook and on to
 * the shared strings and the sheet, then hands the parsed sheet to read_cells, which trims the
 * grid to the rectangle around the cells that hold text. Failures found here go through fail as a
 * ReadError whose kind separates an unusable workbook, a workbook without sheets and a bad sheet.
 * Cells from the shared string table keep only an index, so the table travels with the result and
 * UsedRange::text looks it up.
 */
#include "core/xlsx_reader.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/numfmt.h"
#include "core/text_keys.h"
#include "core/unicode.h"
#include "core/zip_archive.h"

namespace veltora::xlsx {

// Row and column count from the top left corner of the used range, not of the sheet. Gaps return a
// static empty string, so a reference is valid even where no cell is stored; other references
// point into this object and live no longer than its cells and shared table.
const std::string& UsedRange::text(uint32_t row, uint32_t col) const {
  static const std::string kEmpty;
  auto r = cells.find(row);
  if (r == cells.end()) return kEmpty;
  auto c = r->second.find(col);
  if (c == r->second.end()) return kEmpty;
  if (c->second.shared_index == Cell::kOwnText) return c->second.own;
  return c->second.shared_index < shared.size() ? shared[c->second.shared_index] : kEmpty;
}

namespace {

// The sheet size of Excel: 2^20 rows, and columns up to XFD.
constexpr uint32_t kMaxRows = 1048576;
constexpr uint32_t kMaxCols = 16384;

// Being noreturn lets callers such as read_part end a branch here without returning a value.
[[noreturn]] void fail(FailureKind kind, const std::string& message) { throw ReadError(kind, message); }

// ---------------------------------------------------------------- archive

// The first bytes tell an old binary workbook (or an encrypted one, which uses the same container)
// from a zip container, so the user learns what to do instead of a bare "not a zip archive".
bool looks_like_compound_file(const std::filesystem::path& path) {
  static constexpr unsigned char kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::ifstream in(path, std::ios::binary);
  unsigned char head[8] = {};
  // A file that cannot be opened or has fewer than eight bytes counts as no match, and
  // open_archive goes on to its general message.
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
  return std::equal(std::begin(head), std::end(head), std::begin(kMagic));
}

zip::Archive open_archive(const std::filesystem::path& path) {
  auto archive = zip::Archive::open(path, /*check_consistency=*/true);
  if (!archive) {
    const zip::OpenError& error = archive.error();
    if (error.kind == zip::OpenError::Kind::NotRegular ||
        (error.kind == zip::OpenError::Kind::File && error.error_number == EISDIR)) {
      fail(FailureKind::Open, fmt::format("不是文件：{}", path.string()));
    }
    if (error.kind == zip::OpenError::Kind::File && (error.error_number == ENOENT || error.error_number == ENOTDIR)) {
      fail(FailureKind::Open, fmt::format("文件不存在：{}", path.string()));
    }
    // Asked only after the archive failed to open, so a readable workbook is not opened a second
    // time for this.
    if (looks_like_compound_file(path)) {
      fail(FailureKind::Open, "该文件是旧版 xls 格式或已加密的工作簿，无法读取；请在 Excel 中另存为未加密的 .xlsx 后再导入");
    }
    fail(FailureKind::Open, fmt::format("不是有效的 xlsx 文件（{}）", archive.error().text));
  }
  return std::move(*archive);
}

// The entry's bytes, or nothing when the archive has no such entry. Entry names are matched without
// regard to case, as writers differ.
std::optional<std::string> read_part(zip::Archive& archive, const std::string& name, size_t cap, FailureKind kind) {
  auto data = archive.read(name, cap, zip::NameMatch::IgnoreCase);
  if (data) return std::move(*data);
  // A missing entry is no failure at this level: the caller knows whether the part is optional,
  // like the shared strings, or required, like the workbook. Other errors throw with the caller's
  // kind.
  switch (data.error().kind) {
    case zip::EntryError::Kind::Missing:
      return std::nullopt;
    case zip::EntryError::Kind::TooLarge:
      // The shift turns bytes into whole MiB: 67108864 >> 20 is 64.
      fail(kind, fmt::format("{} 解压后超过 {} MiB 上限", name, cap >> 20));
    default:
      fail(kind, fmt::format("{}: {}", name, data.error().text));
  }
}

// ---------------------------------------------------------------- XML helpers

// Element names compared without their namespace prefix: writers differ in the prefixes they use.
std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Finds the first direct child element with this local name. Without a match the result is a null
// node, which pugixml lets callers search again, so nested calls need no check in between.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
  for (auto c : node.children()) {
    if (c.type() == pugi::node_element && local_name(c) == name) return c;
  }
  return {};
}

// Ignores the prefix as child does, so "r:id" is found as "id" while "sheetId" is not. A null
// attribute reads as an empty string.
pugi::xml_attribute attribute(const pugi::xml_node& node, std::string_view name) {
  for (auto a : node.attributes()) {
    std::string_view n = a.name();
    auto colon = n.find(':');
    if (colon != std::string_view::npos) n = n.substr(colon + 1);
    if (n == name) return a;
  }
  return {};
}

// Parsed in place: the document points into `data`, which must outlive it.
void parse_xml(pugi::xml_document& doc, std::string& data, const std::string& part, FailureKind kind) {
  // Whitespace-only text is kept when it is an element's only content (<t xml:space="preserve"> </t>).
  auto result =
      doc.load_buffer_inplace(data.data(), data.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (!result) fail(kind, fmt::format("{} 不是有效的 XML（{}，位置 {}）", part, result.description(), result.offset));
}

// Has no four-byte form because its input comes from four hex digits, at most 0xFFFF. For example
// 0x4E2D becomes the bytes E4 B8 AD.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // Surrogates have no valid UTF-8 encoding; U+FFFD takes their place so that the output stays
    // valid.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Characters of UTF-8 text, each lead byte (or stray byte) counting once.
size_t char_count(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Spreadsheet text escapes characters XML cannot carry as "_xHHHH_" (and a literal "_x" as "_x005F_x").
// The result is valid UTF-8: a file may carry any bytes, and what is read here gets stored and shown.
std::string unescape_text(std::string_view text) {
  // The second call takes the other path only because sanitize_utf8 returns valid text; otherwise
  // this would recurse without end.
  if (!is_valid_utf8(text)) return unescape_text(sanitize_utf8(text));
  if (text.find("_x") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // An escape is exactly seven bytes, so "_x000A_" becomes a line feed. Decoded output is not
    // scanned again: in "_x005F_x000A_" the first seven bytes give "_", the scan resumes at
    // "x000A_", and the result is the literal "_x000A_".
    if (i + 7 <= text.size() && text[i] == '_' && text[i + 1] == 'x' && text[i + 6] == '_') {
      uint32_t cp = 0;
      bool ok = true;
      for (size_t k = 2; k < 6; ++k) {
        int v = hex_digit_value(text[i + k]);
        if (v < 0) { ok = false; break; }
        cp = cp * 16 + static_cast<uint32_t>(v);
      }
      if (ok) {
        append_utf8(out, cp);
        i += 7;
        continue;
      }
    }
    // Anything that is not a complete escape is copied one byte at a time, so an escape starting
    // at the next byte is still found.
    out.push_back(text[i++]);
  }
  return out;
}

[[noreturn]] void fail_cell_too_long(const Limits& limits) {
  fail(FailureKind::Sheet, fmt::format("单元格文字超过 {} 个字符的上限", limits.max_cell_chars));
}

// The text of a string item (<si> or <is>): its own <t>, or the <t> of each rich-text run.
// Phonetic hints (<rPh>) are not part of the value. A text longer than a cell may hold is refused
// before it is copied.
std::string string_item_text(const pugi::xml_node& item, const Limits& limits) {
  std::string out;
  size_t chars = 0;
  auto add = [&](const pugi::xml_node& t) {
    std::string_view run_text = t.child_value();
    // The count adds up over all runs of the item and is taken before unescaping, so "_x000A_"
    // counts as seven characters.
    chars += char_count(run_text);
    if (chars > limits.max_cell_chars) fail_cell_too_long(limits);
    out += run_text;
  };
  for (auto c : item.children()) {
    if (c.type() != pugi::node_element) continue;
    auto name = local_name(c);
    if (name == "t") {
      add(c);
    } else if (name == "r") {
      if (auto t = child(c, "t")) add(t);
    }
  }
  // Unescaping waits until the runs are joined, so the whole value is checked and decoded as one
  // text.
  return unescape_text(out);
}

// ---------------------------------------------------------------- package structure

struct Relationship {
  // What a <sheet> element names in its "id" attribute to point at its part.
  std::string id;
  // A URI, compared only by its ending; see type_is.
  std::string type;
  std::string target;  // resolved part name inside the archive
  // When set, the target lies outside the archive and stays as written; read_first_sheet does not
  // read such targets.
  bool external = false;
};

// Keeps the trailing slash so a relative target can be appended directly: "xl/workbook.xml" gives
// "xl/", and a name without a folder gives "".
std::string dir_of(const std::string& part) {
  auto slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// For example "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels".
std::string rels_name_for(const std::string& part) {
  auto slash = part.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
  return dir + "_rels/" + file + ".rels";
}

// A relationship target is relative to the source part's folder, or absolute from the package root.
std::string resolve_target(const std::string& base_dir, std::string target) {
  // Entry names are looked up with forward slashes, so backslashes are converted before the text
  // is split.
  for (auto& ch : target) {
    if (ch == '\\') ch = '/';
  }
  std::string joined = (!target.empty() && target[0] == '/') ? target.substr(1) : base_dir + target;
  std::vector<std::string> parts;
  size_t start = 0;
  // The loop also runs with start equal to the size, where it sees one empty segment and drops it.
  // From "xl/worksheets/", the target "../media/a.xml" resolves to "xl/media/a.xml".
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string seg = joined.substr(start, end - start);
    if (seg == "..") {
      // A ".." at the root is ignored: "../../a.xml" from "xl/" gives "a.xml".
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    start = end + 1;
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back('/');
    out += parts[i];
  }
  return out;
}

// Only the ending is compared because the transitional and strict forms of the format use
// different URI prefixes for the same relationship. The slash in the suffixes passed here makes
// the whole last segment match.
bool type_is(const std::string& type, std::string_view suffix) {
  return type.size() >= suffix.size() && type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// An empty source_part stands for the package itself. A missing relationships part gives an empty
// list, and the caller then fails on whatever it needed from it.
std::vector<Relationship> read_relationships(zip::Archive& zip, const std::string& source_part, const Limits& limits,
                                             FailureKind kind) {
  std::string name = source_part.empty() ? "_rels/.rels" : rels_name_for(source_part);
  auto data = read_part(zip, name, limits.max_part_bytes, kind);
  std::vector<Relationship> rels;
  if (!data) return rels;
  pugi::xml_document doc;
  parse_xml(doc, *data, name, kind);
  // Targets are relative to the folder of the source part, not to the "_rels" folder that holds
  // this XML.
  std::string base = dir_of(source_part);
  for (auto rel : child(doc, "Relationships").children()) {
    if (rel.type() != pugi::node_element || local_name(rel) != "Relationship") continue;
    Relationship r;
    r.id = attribute(rel, "Id").value();
    r.type = attribute(rel, "Type").value();
    r.external = std::string_view(attribute(rel, "TargetMode").value()) == "External";
    r.target = r.external ? attribute(rel, "Target").value() : resolve_target(base, attribute(rel, "Target").value());
    rels.push_back(std::move(r));
  }
  return rels;
}

std::vector<std::string> read_shared_strings(zip::Archive& zip, const std::string& part, const Limits& limits) {
  std::vector<std::string> strings;
  auto data = read_part(zip, part, limits.max_shared_strings_bytes, FailureKind::Open);
  if (!data) return strings;
  pugi::xml_document doc;
  parse_xml(doc, *data, part, FailureKind::Open);
  for (auto si : child(doc, "sst").children()) {
    // Every <si> takes a place, even with empty text, because cells refer to strings by position.
    if (si.type() == pugi::node_element && local_name(si) == "si") strings.push_back(string_item_text(si, limits));
  }
  return strings;
}

// ---------------------------------------------------------------- cells

// "B12" -> zero-based (row 11, column 1). False for anything else.
bool parse_cell_ref(std::string_view ref, uint32_t& row, uint32_t& col) {
  // Letters are digits from 1 to 26 in base 26: "AB12" gives 1 * 26 + 2 = 28, hence column 27, and
  // row 11. The outputs are written only on success.
  size_t i = 0;
  uint64_t c = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    c = c * 26 + static_cast<uint64_t>((ref[i] | 0x20) - 'a' + 1);
    // Checked after every letter, so a long reference cannot overflow the sum. "XFD" reaches
    // exactly 16384 and passes; "XFE" is refused.
    if (c > kMaxCols) return false;
    ++i;
  }
  if (i == 0 || i == ref.size()) return false;
  uint64_t r = 0;
  for (; i < ref.size(); ++i) {
    if (ref[i] < '0' || ref[i] > '9') return false;
    r = r * 10 + static_cast<uint64_t>(ref[i] - '0');
    if (r > kMaxRows) return false;
  }
  if (r == 0) return false;
  row = static_cast<uint32_t>(r - 1);
  col = static_cast<uint32_t>(c - 1);
  return true;
}

// Numbers read as their shortest plain decimal ("42", "3.25"), whatever digits the writer stored.
std::string number_text(std::string_view raw) {
  double value = 0;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
  // Text that is not entirely a number, is out of range for a double ("1e400") or reads as
  // infinity or NaN is kept as written.
  if (ec != std::errc() || end != raw.data() + raw.size() || !std::isfinite(value)) return std::string(raw);
  return plain_number(value);
}

using Cell = UsedRange::Cell;

// Validates once more because number_text can hand back the file's bytes unchanged.
Cell own_text(std::string text) {
  Cell cell;
  cell.own = is_valid_utf8(text) ? std::move(text) : sanitize_utf8(text);
  return cell;
}

// Returns nothing for a cell without text, so cells that carry only formatting do not widen the
// used range. A shared string is returned as an index instead of a copy.
std::optional<Cell> cell_text(const pugi::xml_node& cell, const std::vector<std::string>& shared,
                              const Limits& limits) {
  std::string_view type = attribute(cell, "t").value();
  // Inline strings keep their text in <is>, so they must be handled before a missing <v> ends the
  // search.
  if (type == "inlineStr") {
    auto is = child(cell, "is");
    if (!is) return std::nullopt;
    std::string text = string_item_text(is, limits);
    if (text.empty()) return std::nullopt;
    return own_text(std::move(text));
  }
  auto v = child(cell, "v");
  if (!v) return std::nullopt;
  std::string_view raw = v.child_value();
  if (type == "s") {
    uint64_t index = 0;
    auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), index);
    // The whole value must be an index into the table; the lookups below and in read_cells rely on
    // this bound.
    if (ec != std::errc() || end != raw.data() + raw.size() || index >= shared.size()) {
      fail(FailureKind::Sheet, fmt::format("单元格 {} 引用了不存在的共享字符串 {}", attribute(cell, "r").value(), raw));
    }
    if (shared[index].empty()) return std::nullopt;
    Cell ref;
    ref.shared_index = static_cast<uint32_t>(index);
    return ref;
  }
  if (raw.empty()) return std::nullopt;
  // Covers only text stored in <v>; shared and inline strings were measured in string_item_text.
  if (char_count(raw) > limits.max_cell_chars) fail_cell_too_long(limits);
  if (type == "b") return own_text(raw == "1" || raw == "true" ? "TRUE" : "FALSE");
  // Formula strings, errors and ISO dates stay text. Any type not handled so far, including a
  // missing one, is read as a number.
  if (type == "str" || type == "e" || type == "d") return own_text(unescape_text(raw));
  return own_text(number_text(raw));
}

// Works in two passes, since the top left corner is known only after all cells are seen: cells are
// first collected at their sheet positions, then shifted into the range.
UsedRange read_cells(const pugi::xml_document& doc, std::vector<std::string> shared, const Limits& limits) {
  struct Found {
    uint32_t row, col;
    Cell cell;
  };
  std::vector<Found> found;
  size_t text_bytes = 0;
  auto sheet_data = child(child(doc, "worksheet"), "sheetData");
  uint32_t next_row = 0;
  for (auto row : sheet_data.children()) {
    if (row.type() != pugi::node_element || local_name(row) != "row") continue;
    // The "r" attribute is optional; a row without it follows the previous one.
    uint32_t row_index = next_row;
    if (auto r = attribute(row, "r")) {
      uint64_t n = r.as_ullong(0);
      // as_ullong gives 0 for text that is not a number, so this refuses it together with a real
      // zero; row numbers in the file start at 1.
      if (n == 0 || n > kMaxRows) fail(FailureKind::Sheet, fmt::format("行号无效：{}", r.value()));
      row_index = static_cast<uint32_t>(n - 1);
    }
    next_row = row_index + 1;
    uint32_t next_col = 0;
    for (auto c : row.children()) {
      if (c.type() != pugi::node_element || local_name(c) != "c") continue;
      uint32_t r = row_index, col = next_col;
      if (auto ref = attribute(c, "r")) {
        // The reference replaces both values, so its row wins over that of the enclosing <row>.
        if (!parse_cell_ref(ref.value(), r, col)) fail(FailureKind::Sheet, fmt::format("单元格位置无效：{}", ref.value()));
      }
      // Catches a cell without a reference that follows column XFD; parse_cell_ref has already
      // bounded the others.
      if (col >= kMaxCols) fail(FailureKind::Sheet, "单元格列号超出范围");
      // Advances before the text is examined, so an empty cell still takes up its column.
      next_col = col + 1;
      if (auto cell = cell_text(c, shared, limits)) {
        // Counted as the import sees it: a shared string once for every cell that shows it.
        text_bytes += cell->shared_index == Cell::kOwnText ? cell->own.size() : shared[cell->shared_index].size();
        // Checked before the cell is stored, so collecting stops at the first cell that passes the
        // limit.
        if (text_bytes > limits.max_text_bytes) {
          fail(FailureKind::Sheet, fmt::format("工作表的文字总量超过 {} MiB 上限", limits.max_text_bytes >> 20));
        }
        found.push_back({r, col, std::move(*cell)});
      }
    }
  }
  UsedRange range;
  if (found.empty()) return range;
  range.shared = std::move(shared);
  // The minima start above any valid index and the maxima at 0, so the first cell sets all four.
  // Cells B3 and D7 give first_row 2, first_col 1, 5 rows and 3 columns.
  uint32_t min_r = kMaxRows, min_c = kMaxCols, max_r = 0, max_c = 0;
  for (const auto& cell : found) {
    min_r = std::min(min_r, cell.row);
    max_r = std::max(max_r, cell.row);
    min_c = std::min(min_c, cell.col);
    max_c = std::max(max_c, cell.col);
  }
  range.first_row = min_r;
  range.first_col = min_c;
  range.rows = max_r - min_r + 1;
  range.cols = max_c - min_c + 1;
  // D7 from that example lands at [4][2]. If a position occurs twice, the later cell replaces the
  // earlier one.
  for (auto& f : found) range.cells[f.row - min_r][f.col - min_c] = std::move(f.cell);
  return range;
}

}  // namespace

UsedRange read_first_sheet(const std::filesystem::path& path, const Limits& limits) {
  zip::Archive zip = open_archive(path);

  std::string workbook_part;
  for (const auto& rel : read_relationships(zip, "", limits, FailureKind::Open)) {
    if (!rel.external && type_is(rel.type, "/officeDocument")) {
      workbook_part = rel.target;
      break;
    }
  }
  if (workbook_part.empty()) fail(FailureKind::Open, "缺少工作簿部件（不是 Excel 工作簿）");
  auto workbook_xml = read_part(zip, workbook_part, limits.max_part_bytes, FailureKind::Open);
  if (!workbook_xml) fail(FailureKind::Open, fmt::format("缺少工作簿部件 {}", workbook_part));
  pugi::xml_document workbook;
  parse_xml(workbook, *workbook_xml, workbook_part, FailureKind::Open);
  auto workbook_root = child(workbook, "workbook");
  if (!workbook_root) fail(FailureKind::Open, fmt::format("{} 不是工作簿", workbook_part));

  auto rels = read_relationships(zip, workbook_part, limits, FailureKind::Open);
  std::vector<std::string> shared;
  for (const auto& rel : rels) {
    if (!rel.external && type_is(rel.type, "/sharedStrings")) {
      // Must be loaded before the sheet is read, because cell_text checks each index against this
      // table. A workbook without the relationship keeps an empty one.
      shared = read_shared_strings(zip, rel.target, limits);
      break;
    }
  }

  // First means the order in the workbook's list, not the part name or the relationship id.
  pugi::xml_node first_sheet;
  for (auto s : child(workbook_root, "sheets").children()) {
    if (s.type() == pugi::node_element && local_name(s) == "sheet") {
      first_sheet = s;
      break;
    }
  }
  if (!first_sheet) fail(FailureKind::NoSheet, "no sheet");

  std::string rel_id = attribute(first_sheet, "id").value();
  const Relationship* sheet_rel = nullptr;
  for (const auto& rel : rels) {
    // The pointer refers into rels, which must stay unchanged while it is used. With duplicate ids
    // the last one wins.
    if (rel.id == rel_id) sheet_rel = &rel;
  }
  if (!sheet_rel || sheet_rel->external) {
    fail(FailureKind::Sheet, fmt::format("找不到工作表 {} 的部件", first_sheet.attribute("name").value()));
  }
  if (!type_is(sheet_rel->type, "/worksheet")) return {};  // chart and dialog sheets hold no cells

  // From here on, problems with a part are reported as Sheet instead of Open, and the sheet has
  // its own size cap.
  auto sheet_xml = read_part(zip, sheet_rel->target, limits.max_sheet_bytes, FailureKind::Sheet);
  if (!sheet_xml) fail(FailureKind::Sheet, fmt::format("缺少工作表部件 {}", sheet_rel->target));
  // Declared after sheet_xml so that it is destroyed first; the document points into that buffer.
  pugi::xml_document sheet;
  parse_xml(sheet, *sheet_xml, sheet_rel->target, FailureKind::Sheet);
  return read_cells(sheet, std::move(shared), limits);
}

}  // namespace veltora::xlsx

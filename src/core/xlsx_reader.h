#pragma once
// Reading the used cells of an xlsx workbook's first sheet. The files come from users (and whoever
// sent them the file), so every part taken out of the archive is size-capped before it is inflated.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltora::xlsx {

enum class FailureKind {
  Open,     // the file is missing, unreadable, not an xlsx container, or its workbook part is damaged
  NoSheet,  // the workbook lists no sheet
  Sheet,    // the first sheet's part is missing or damaged
};

class ReadError : public std::runtime_error {
 public:
  ReadError(FailureKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  FailureKind kind() const { return kind_; }

 private:
  FailureKind kind_;
};

// The rectangle from the topmost and leftmost to the bottommost and rightmost cell that holds a
// value; cells without a value do not widen it. Coordinates inside are relative to its corner.
struct UsedRange {
  // A cell's displayed text: its own, or the shared string it refers to (held once for all cells
  // that use it, however many they are).
  struct Cell {
    static constexpr uint32_t kOwnText = UINT32_MAX;
    uint32_t shared_index = kOwnText;
    std::string own;
  };

  uint32_t first_row = 0;  // zero-based sheet row of the corner
  uint32_t first_col = 0;  // zero-based sheet column of the corner
  uint32_t rows = 0;       // 0 when the sheet holds no value
  uint32_t cols = 0;
  // relative row -> relative column -> cell; only cells that hold a value
  std::map<uint32_t, std::map<uint32_t, Cell>> cells;
  std::vector<std::string> shared;  // the workbook's shared strings

  bool empty() const { return rows == 0; }
  // The displayed text of a cell, the empty text when it holds nothing.
  const std::string& text(uint32_t row, uint32_t col) const;
};

struct Limits {
  size_t max_part_bytes = size_t{8} << 20;             // workbook, relationships
  size_t max_sheet_bytes = size_t{64} << 20;           // the sheet's XML, uncompressed
  size_t max_shared_strings_bytes = size_t{64} << 20;  // the shared-string table, uncompressed
  size_t max_cell_chars = 32767;                       // one cell's text, as the spreadsheet programs allow
  size_t max_text_bytes = size_t{16} << 20;            // the text of all used cells together
};

// Reads the first sheet in the workbook's sheet order. A chart sheet reads as an empty range.
// Throws ReadError. Only regular files are opened. Text is valid UTF-8 (ill-formed sequences read as
// U+FFFD). Numbers read as their shortest decimal form, booleans as TRUE / FALSE, error values as
// their code ("#N/A"), formulas as their cached result.
UsedRange read_first_sheet(const std::filesystem::path& path, const Limits& limits = {});

}  // namespace veltora::xlsx

/*
 * Builds small xlsx files in two ways. For hand-written XML, single_sheet_package wraps a fragment
 * in the parts of a one-sheet package and returns them as name and content pairs, which write_zip
 * then stores as an archive; a test can change or add pairs in between. For ordinary text cells,
 * write_xlsx_cells leaves all the XML to libxlsxwriter. Both writers throw std::runtime_error when
 * the file can't be finished.
 */
#pragma once
// Tiny spreadsheet files made on the spot: hand-built xlsx packages (so each test shows exactly the
// XML it feeds the reader) and workbooks written with libxlsxwriter.

#include <xlsxwriter.h>
#include <zip.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace veltora::testing {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// Replaces a file already at `path`. The sources only point into the strings of `entries` (the
// last argument 0 leaves ownership here), and libzip reads them in zip_close, so the strings must
// stay unchanged until then.
inline void write_zip(const std::filesystem::path& path, const ZipEntries& entries) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!z) throw std::runtime_error("zip_open failed");
  for (const auto& [name, data] : entries) {
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
      // The archive takes over a source only when zip_file_add succeeds; after a failure it still
      // has to be freed here.
      zip_source_free(src);
      zip_discard(z);
      throw std::runtime_error("zip_file_add failed");
    }
  }
  // The compressing and writing happen here. A failed zip_close leaves the archive open, hence the
  // discard.
  if (zip_close(z) != 0) {
    zip_discard(z);
    throw std::runtime_error("zip_close failed");
  }
}

// The package's entry point: it leads a reader to xl/workbook.xml, whose own relationships lead on
// to the sheet.
inline const char* kRootRels =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";

// A package with one worksheet whose <sheetData> is `sheet_data`, plus an optional shared-string table.
inline ZipEntries single_sheet_package(const std::string& sheet_data, const std::string& shared_strings = "") {
  // The rId1 here is the one the workbook's <sheet> element names in r:id; the two must stay equal
  // for the sheet to be found.
  std::string rels =
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)";
  if (!shared_strings.empty()) {
    rels += R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)";
  }
  rels += "</Relationships>";
  ZipEntries entries = {
      {"_rels/.rels", kRootRels},
      {"xl/workbook.xml",
       R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels", rels},
      {"xl/worksheets/sheet1.xml",
       R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
           sheet_data + "</sheetData></worksheet>"},
  };
  // Same condition as for rId2 above, so the relationship and the part it targets appear together
  // or not at all.
  if (!shared_strings.empty()) {
    entries.push_back({"xl/sharedStrings.xml",
                       R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
                           shared_strings + "</sst>"});
  }
  return entries;
}

// Row and column count from zero, as in libxlsxwriter: {0, 0, "x"} fills A1 and {1, 2, "x"} fills
// C2.
struct XlsxCell {
  int row;
  int col;
  std::string text;
};

// A workbook with one sheet holding the given text cells, written by libxlsxwriter.
inline void write_xlsx_cells(const std::filesystem::path& path, const std::vector<XlsxCell>& cells) {
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  for (const auto& c : cells) {
    worksheet_write_string(ws, static_cast<lxw_row_t>(c.row), static_cast<lxw_col_t>(c.col), c.text.c_str(), nullptr);
  }
  // Writes the file and frees the workbook with its sheet, so neither pointer may be used
  // afterwards.
  if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("workbook_close failed");
}

}  // namespace veltora::testing

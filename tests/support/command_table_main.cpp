// Writes the application's command table as JSON for the page's contract test
// (frontend/src/api/commandContract.test.ts): every command's argument keys, their kinds and whether
// each is required, and its body-size class. Usage: command_table_json <output file>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>

#include "router/command_router.h"
#include "shell/command_table.h"

namespace {

using nlohmann::json;
using veltora::ArgKind;

// Optional kinds aren't names of their own: Text and OptText both come out as "Text" and differ in
// `required` alone.
struct KindText {
  const char* name;
  bool required;
};

KindText kind_text(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text: return {"Text", true};
    case ArgKind::OptText: return {"Text", false};
    case ArgKind::Flag: return {"Flag", true};
    case ArgKind::OptFlag: return {"Flag", false};
    case ArgKind::Integer: return {"Integer", true};
    case ArgKind::OptInteger: return {"Integer", false};
    case ArgKind::Count: return {"Count", true};
    case ArgKind::Number: return {"Number", true};
    case ArgKind::OptNumber: return {"Number", false};
    case ArgKind::Texts: return {"Texts", true};
    case ArgKind::OptTexts: return {"Texts", false};
    case ArgKind::Structured: return {"Structured", true};
    case ArgKind::OptStructured: return {"Structured", false};
    case ArgKind::Value: return {"Value", true};
  }
  // Reached only by a value outside the cases above. Without a default label, a compiler's switch
  // warning can point at an enumerator added later.
  return {"?", true};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: command_table_json <output file>\n";
    return 2;
  }
  // Explicitly an object, so that an empty table is written as {} and not as null.
  json commands = json::object();
  for (const veltora::CommandEntry* entry : veltora::command_router().entries()) {
    // Starts as an array for the same reason: a command without arguments gets [] where a default
    // json value would give null.
    json args = json::array();
    for (std::size_t i = 0; i < entry->arg_count(); ++i) {
      const KindText kind = kind_text(entry->args[i].kind);
      args.push_back({{"key", entry->args[i].key}, {"kind", kind.name}, {"required", kind.required}});
    }
    // Assigning by name keeps one entry per command; a repeated name would replace the earlier
    // one.
    commands[std::string(entry->name)] = {
        {"args", std::move(args)}, {"body", entry->body == veltora::BodySize::Large ? "large" : "small"}};
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  // The json object keeps its keys sorted, so the output order follows the names and not the order
  // of entries().
  out << json{{"commands", std::move(commands)}}.dump(1) << '\n';
  // Closing first flushes the buffer, so the check below also catches a write that fails at the
  // very end, such as on a full disk.
  out.close();
  if (!out) {
    std::cerr << "cannot write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}

// Build-time tool: compresses every file of the front end's build output with Brotli and writes a C++
// source holding the (request path, data) table plus the CSP hashes of index.html's inline scripts.
// Usage: embed_assets <input dir> <output .cpp> <blob dir>
// The compressed blobs are pulled in with .incbin, which keeps compile time flat for megabyte fonts.

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_if_changed(const fs::path& p, const std::string& content) {
  if (fs::exists(p) && read_all(p) == content) return;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + p.string());
  out << content;
}

std::string brotli(const std::string& data, bool text) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string base64(const unsigned char* data, size_t len) {
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(len));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string sha256_hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

// The bodies of <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t pos = 0;
  while ((pos = lower.find("<script", pos)) != std::string::npos) {
    size_t after = pos + 7;
    if (after >= lower.size() || !(std::isspace(static_cast<unsigned char>(lower[after])) || lower[after] == '>')) {
      pos = after;
      continue;
    }
    size_t tag_end = lower.find('>', after);
    if (tag_end == std::string::npos) break;
    size_t close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    std::string attrs = lower.substr(after, tag_end - after);
    if (attrs.find("src=") == std::string::npos) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close;
  }
  return scripts;
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

bool is_text(const std::string& path) {
  for (const char* ext : {".html", ".js", ".mjs", ".css", ".json", ".svg", ".txt", ".map", ".webmanifest"}) {
    if (path.ends_with(ext)) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_assets <input dir> <output .cpp> <blob dir>\n";
    return 2;
  }
  try {
    const fs::path input = argv[1];
    const fs::path output = argv[2];
    const fs::path blobs = argv[3];
    if (!fs::is_directory(input)) throw std::runtime_error("no front-end build output in " + input.string());
    fs::create_directories(blobs);
    fs::create_directories(output.parent_path());

    std::vector<std::pair<std::string, fs::path>> files;
    for (const auto& entry : fs::recursive_directory_iterator(input)) {
      if (!entry.is_regular_file()) continue;
      files.emplace_back("/" + fs::relative(entry.path(), input).generic_string(), entry.path());
    }
    std::sort(files.begin(), files.end());
    if (std::none_of(files.begin(), files.end(), [](const auto& f) { return f.first == "/index.html"; })) {
      throw std::runtime_error("front-end build output has no index.html: " + input.string());
    }

    std::ostringstream asm_part, table, hashes;
    std::string digest_input;
    for (size_t i = 0; i < files.size(); ++i) {
      const auto& [path, file] = files[i];
      std::string data = read_all(file);
      std::string packed = brotli(data, is_text(path));
      fs::path blob = blobs / (std::to_string(i) + ".br");
      write_if_changed(blob, packed);
      digest_input += path + '\n' + sha256_hex(packed) + '\n';
      std::string sym = "veltora_asset_" + std::to_string(i);
      std::string asm_text = ".section .rodata.veltora_assets,\"a\"\n.balign 16\n" + sym + ":\n.incbin " +
                             cpp_string(fs::absolute(blob).string()) + "\n.previous\n";
      asm_part << "__asm__(" << cpp_string(asm_text) << ");\n"
               << "extern \"C\" const unsigned char " << sym << "[];\n";
      table << "    {" << cpp_string(path) << ", " << sym << ", " << packed.size() << "u, " << data.size() << "u},\n";
      if (path == "/index.html") {
        for (const std::string& script : inline_scripts(data)) {
          unsigned char digest[SHA256_DIGEST_LENGTH];
          SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
          hashes << "    \"'sha256-" << base64(digest, sizeof digest) << "'\",\n";
        }
      }
    }

    std::ostringstream out;
    out << "// Generated by embed_assets from " << input.generic_string() << ". Do not edit.\n"
        << "#include \"process/assets.h\"\n\n"
        << asm_part.str() << "\nnamespace veltora {\n\n"
        << "// Changes whenever any blob changes, so compiler caches never reuse stale data.\n"
        << "extern const char kEmbeddedAssetsDigest[];\n"
        << "const char kEmbeddedAssetsDigest[] = \"" << sha256_hex(digest_input) << "\";\n\n"
        << "namespace {\nconst EmbeddedAsset kAssets[] = {\n"
        << table.str() << "};\n"
        << "const std::string_view kScriptHashes[] = {\n"
        << hashes.str() << "    \"\",\n};\n}  // namespace\n\n"
        << "std::span<const EmbeddedAsset> embedded_assets() { return kAssets; }\n"
        << "std::span<const std::string_view> embedded_script_hashes() {\n"
        << "  return std::span<const std::string_view>(kScriptHashes, std::size(kScriptHashes) - 1);\n}\n\n"
        << "}  // namespace veltora\n";
    write_if_changed(output, out.str());
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

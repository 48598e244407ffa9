// The whole-read answer kept on disk: the scan of its top-level members and the chunked Base64
// decoding, which must judge every text exactly as decoding it at once does.

#include "traffic/whole_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/base64.h"
#include "support/test_support.h"

namespace veltora::traffic {
namespace {

class WholeRead : public ::testing::Test {
 protected:
  // A descriptor holding `text`.
  int file_of(const std::string& text) {
    const auto path = dir_.path() / ("f" + std::to_string(files_++));
    testing::write_file(path, text);
    const int fd = ::open(path.c_str(), O_RDWR);
    fds_.push_back(fd);
    return fd;
  }
  ~WholeRead() override {
    for (int fd : fds_) ::close(fd);
  }
  std::string read_back(int fd) {
    std::string out(static_cast<size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    EXPECT_EQ(::pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    return out;
  }

  testing::TempDir dir_;
  int files_ = 0;
  std::vector<int> fds_;
};

const std::map<std::string, bool> kWatched = {{"DATA", true}, {"data", true}};

TEST_F(WholeRead, MembersAreScannedWithoutBuildingTheDocument) {
  const std::string big(100000, 'x');
  const int fd = file_of(" {\"status\": true, \"msg\": \"ok\\\"\", \"DATA\": 5, \"n\": {\"a\": [1, {\"b\": \"}\"}]},"
                         " \"data\": \"QU\\/J\", \"big\": \"" + big + "\", \"d\\u0061ta\": \"QUJD\"}\n ");
  auto scanned = scan_json_object(fd, kWatched);
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->small_members,
            R"({"status":true,"msg":"ok\"","DATA":5,"n":{"a":[1,{"b":"}"}]},"data":"","data":""})");
  ASSERT_TRUE(scanned->watched.contains("DATA"));
  EXPECT_FALSE(scanned->watched.at("DATA"));
  ASSERT_TRUE(scanned->watched.at("data"));  // the later of two, as the JSON reader takes it
  EXPECT_FALSE(scanned->watched.at("data")->escaped);

  const std::string not_objects[] = {"[1]", "{\"a\":1", "{\"a\":1} x", "\"text\"", "", "{\"a\" 1}", "{\"data\":\"a\nb\"}"};
  for (const auto& text : not_objects) EXPECT_FALSE(scan_json_object(file_of(text), kWatched)) << text;
  EXPECT_EQ(scan_json_object(file_of("{}"), kWatched)->small_members, "{}");
}

TEST_F(WholeRead, ChunkedDecodingJudgesLikeTheWholeTextDecoder) {
  std::mt19937 random(7);
  std::string bytes(3 * 1000 * 1000, '\0');  // more than two decoding chunks
  for (char& b : bytes) b = static_cast<char>(random());
  const std::string good = base64_encode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  const size_t mib = size_t{1} << 20;

  auto with = [&](size_t at, std::string_view put) { return good.substr(0, at) + std::string(put) + good.substr(at + put.size()); };
  const std::string texts[] = {
      good,
      with(5, " "),                             // a blank in the first chunk
      with(mib + 17, "*"),                      // an invalid byte in a later chunk
      with(mib - 2, "=="),                      // padding that ends a chunk early
      with(mib + 6, "=A"),                      // padding inside a later chunk
      with(mib + 4, "*") .substr(0, mib + 12) + "=",  // an invalid byte before padding in one quad
      good + "A",                               // a lone symbol: length decides first
      good + "*",
      good.substr(0, good.size() - 1),          // broken padding
      "QQ==", "QR==", "", "Q===",
  };
  for (const std::string& text : texts) {
    std::string whole_error;
    std::vector<uint8_t> whole;
    try {
      whole = base64_decode(text);
    } catch (const Base64Error& e) {
      whole_error = e.what();
    }
    for (bool escaped : {false, true}) {
      std::string body = "{\"data\":\"";
      for (char c : text) body += escaped && c == '/' ? std::string("\\/") : std::string(1, c);
      body += "\"}";
      const int in = file_of(body);
      auto scanned = scan_json_object(in, kWatched);
      ASSERT_TRUE(scanned && scanned->watched.at("data"));
      const int out = file_of("");
      DecodeOutcome got = decode_base64_span(in, *scanned->watched.at("data"), out);
      EXPECT_EQ(got.decode_error, whole_error) << text.size() << (escaped ? " escaped" : "");
      if (whole_error.empty()) {
        EXPECT_EQ(read_back(out), std::string(whole.begin(), whole.end()));
        EXPECT_EQ(got.bytes, whole.size());
      }
    }
  }
}

}  // namespace
}  // namespace veltora::traffic

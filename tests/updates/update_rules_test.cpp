// The rules of the update check without a network: versions, the stored preferences, the manifest
// reader and the signature.

#include <gtest/gtest.h>

#include "updates/manifest.h"
#include "updates/update_config.h"
#include "updates/versions.h"
#include "signing_key.h"

namespace veltora::updates {
namespace {

TEST(Versions, PiecesAreUnsignedNumbersAndAnythingElseCountsAsZero) {
  using V = std::vector<std::uint64_t>;
  // Outer blanks and every leading small `v` are dropped, then the text is split at the dots. A
  // capital `V` is not dropped, so "V1" is no number and gives 0. "53-beta" also becomes 0 as a
  // whole, while "+1" and " 2 " still count as 1 and 2. 18446744073709551615 is the largest 64-bit
  // value; one more overflows and gives 0.
  const std::vector<std::pair<std::string, V>> parsed = {
      {"0.1.52", {0, 1, 52}}, {" v0.1.52 ", {0, 1, 52}}, {"vv1.2", {1, 2}},  {"V1.0.0", {0, 0, 0}},
      {"1..3", {1, 0, 3}},    {"", {0}},                 {"0.1.53-beta", {0, 1, 0}}, {"+1. 2 .x", {1, 2, 0}},
      {"18446744073709551615", {18446744073709551615ull}}, {"18446744073709551616", {0}}, {"1.", {1, 0}},
  };
  for (const auto& [text, version] : parsed) EXPECT_EQ(parse_version(text), version) << text;

  // Pieces compare as numbers, so 52 is above 9 and 1.10 above 1.9, and a missing piece counts as
  // 0. "0.1.53-beta" reads as 0.1.0 and so is older than 0.1.52. The capital in "V0.1.53" spoils
  // only the first piece, which is 0 anyway, so that version still counts as newer.
  const std::vector<std::tuple<std::string, std::string, std::strong_ordering>> compared = {
      {"0.1.52", "0.1.52", std::strong_ordering::equal},   {"0.1.52", "v0.1.52", std::strong_ordering::equal},
      {"0.1.52", "0.1.52.0", std::strong_ordering::equal}, {"0.1.52", " 0.1.52 ", std::strong_ordering::equal},
      {"0.1.52", "0.1.53", std::strong_ordering::less},    {"0.1.52", "0.2", std::strong_ordering::less},
      {"0.1.52", "0.1.9", std::strong_ordering::greater},  {"1.10", "1.9", std::strong_ordering::greater},
      {"0.1.52", "0.1.53-beta", std::strong_ordering::greater}, {"0.1.52", "V1.0.0", std::strong_ordering::greater},
      {"0.1.52", "V0.1.53", std::strong_ordering::less},
  };
  for (const auto& [a, b, order] : compared) EXPECT_EQ(compare_versions(a, b), order) << a << " vs " << b;
}

TEST(UpdatePreferences, OnlyAWellFormedRecordIsRead) {
  struct Case {
    std::string stored;
    std::optional<std::string> read;  // as written back; nullopt: damaged
  };
  const std::string defaults = R"({"auto_check_on_startup":true,"last_check_time":null,"skip_version":null})";
  // Unknown members are ignored, but a repeated known one damages the record. The time must be
  // written as an integer: 1.0 is refused although it is whole, and 9223372036854775808 is one
  // more than a signed 64-bit number holds. A null is accepted for the time and the skipped
  // version but not for the flag.
  const std::vector<Case> cases = {
      {"{}", defaults},
      {R"({"auto_check_on_startup":false})", R"({"auto_check_on_startup":false,"last_check_time":null,"skip_version":null})"},
      {R"({"last_check_time":1700000000,"skip_version":"0.1.53","extra":[1]})",
       R"({"auto_check_on_startup":true,"last_check_time":1700000000,"skip_version":"0.1.53"})"},
      {R"({"last_check_time":null,"skip_version":null})", defaults},
      {R"({"last_check_time":-5})", R"({"auto_check_on_startup":true,"last_check_time":-5,"skip_version":null})"},
      {R"({"auto_check_on_startup":"false"})", std::nullopt},
      {R"({"auto_check_on_startup":null})", std::nullopt},
      {R"({"last_check_time":1.5})", std::nullopt},
      {R"({"last_check_time":1.0})", std::nullopt},
      {R"({"last_check_time":9223372036854775808})", std::nullopt},
      {R"({"skip_version":53})", std::nullopt},
      {R"({"skip_version":"a","skip_version":"b"})", std::nullopt},
      {R"({} x)", std::nullopt},
      {"[]", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto config = read_update_config(c.stored);
    // Stops the test on a mismatch, so past this point `c.read` has a value whenever `config` has
    // one.
    ASSERT_EQ(config.has_value(), c.read.has_value()) << c.stored;
    if (config) {
      EXPECT_EQ(update_config_text(*config), *c.read) << c.stored;
    }
  }
}

// `extra` is pasted in front of "platforms" and must therefore end with its own comma.
std::string manifest(const std::string& platforms, const std::string& extra = "") {
  return R"({"version":"0.1.60","release_date":"2026-12-01","release_notes":"修复\n改进","mandatory":false,)" + extra +
         R"("platforms":)" + platforms + "}";
}

TEST(Manifest, EveryRequiredMemberHasItsTypeAndNothingFollows) {
  const std::string linux_entry = R"({"download_url":"https://u.test/a.tar.xz","file_size":10,"checksum":"ab"})";
  // Two byte order marks in front and blank space behind are tolerated; other text behind is
  // refused further down.
  const auto good = parse_update_manifest("\xEF\xBB\xBF\xEF\xBB\xBF" + manifest(R"({"linux-x86_64":)" + linux_entry + "}") + "\n\n  ");
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->release_notes, "修复\n改进");
  EXPECT_FALSE(good->mandatory);
  ASSERT_EQ(good->platforms.size(), 1u);
  EXPECT_EQ(good->platforms.at("linux-x86_64").file_size, 10u);
  EXPECT_EQ(good->platforms.at("linux-x86_64").version, std::nullopt);

  // Among the platforms a repeated name is allowed and the last entry wins, whereas a repeated
  // top-level field is refused below. A null version is accepted like an absent one.
  const auto later_wins = parse_update_manifest(manifest(
      R"({"windows":{"download_url":"a","file_size":1,"checksum":"c"},"windows":{"version":null,"download_url":"b","file_size":2,"checksum":"d"}})"));
  ASSERT_TRUE(later_wins) << later_wins.error();
  EXPECT_EQ(later_wins->platforms.at("windows").download_url, "b");

  // The second string is only a fragment to look for in the error, so the rest of the wording may
  // change. A size must be a whole number that is not negative: -1 and 1.5 both fail.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {manifest("{}") + " trailing", "parse error"},
      {R"({"version":"1","release_notes":"","mandatory":false,"platforms":{}})", "missing field `release_date`"},
      {manifest("{}", R"("version":"2",)"), "duplicate field"},
      {manifest(R"({"w":{"download_url":"a","file_size":-1,"checksum":"c"}})"), "file_size"},
      {manifest(R"({"w":{"download_url":"a","file_size":1.5,"checksum":"c"}})"), "file_size"},
      {manifest(R"({"w":{"download_url":"a","checksum":"c"}})"), "missing field `file_size`"},
      {manifest(R"({"w":{"version":1,"download_url":"a","file_size":1,"checksum":"c"}})"), "version"},
      {manifest(R"([])"), "platforms"},
      {R"({"version":"1","release_date":"d","release_notes":"","mandatory":"no","platforms":{}})", "mandatory"},
      {"[1]", "expected an object"},
  };
  for (const auto& [body, part] : refused) {
    const auto read = parse_update_manifest(body);
    // Must hold before `error()` is read, since a successful result carries no error.
    ASSERT_FALSE(read) << body;
    EXPECT_NE(read.error().find(part), std::string::npos) << read.error();
  }
  // A manifest without platforms is well formed; finding none for the running platform is a matter
  // for the check, not the parser.
  EXPECT_TRUE(parse_update_manifest(manifest("{}"))->platforms.empty());
}

TEST(Manifest, TheSignatureCoversTheExactBytesUnderTheBuiltInKey) {
  const test::SigningKey key;
  const test::SigningKey other;
  const std::string body = manifest("{}");
  const std::string signature = key.sign(body);
  EXPECT_TRUE(manifest_signature_valid(body, signature, key.public_key()));
  // Blank space around the signature text is ignored, but a single blank added to the body breaks
  // the match.
  EXPECT_TRUE(manifest_signature_valid(body, " " + signature + "\n", key.public_key()));
  EXPECT_FALSE(manifest_signature_valid(body + " ", signature, key.public_key()));
  // A foreign key on either side, an empty signature, text that is not base64 and an empty public
  // key all have to give a plain false, not an exception.
  EXPECT_FALSE(manifest_signature_valid(body, signature, other.public_key()));
  EXPECT_FALSE(manifest_signature_valid(body, other.sign(body), key.public_key()));
  EXPECT_FALSE(manifest_signature_valid(body, "", key.public_key()));
  EXPECT_FALSE(manifest_signature_valid(body, "not base64!", key.public_key()));
  EXPECT_FALSE(manifest_signature_valid(body, signature, {}));
}

}  // namespace
}  // namespace veltora::updates

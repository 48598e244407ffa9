// Downloading the release archive through a real bridge: the signed manifest and the archive on a
// local HTTPS server whose authority only the test trusts, the archive landing in `updates`.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/http_client.h"
#include "fakes/fake_web_site.h"
#include "process/events.h"
#include "projects/project_bridge.h"
#include "signing_key.h"
#include "updates/download.h"
#include "updates/manifest.h"
#include "updates/update_check.h"

#ifdef VELTORA_TEST_HOOKS

namespace veltora::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeWebSite;
namespace site_reply = testing::site_reply;

// The bridge tests put a signed manifest and an archive on a fake HTTPS site, call
// check_for_update and download_update, and compare the answer, the progress events and the
// content of `updates`. Requests carry the current second as `t=`, so publish() and serve() store
// each reply once per second of a short window through for_each_second(). A download must match
// the published manifest, which is why publish() precedes download(). The manifest address and the
// public key are process-wide hooks, set by the fixture's constructor and reset by its destructor.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  // The width of two keeps leading zeros: the byte 10 becomes "0a". The 32 bytes of a SHA-256
  // digest therefore give 64 characters.
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::string upper(std::string text) {
  // The cast matters: toupper is undefined for negative values other than EOF, and a plain char
  // may be negative.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Repeatable filler: equal sizes give equal bytes, so a body and its digest can be computed
// separately. The unsigned arithmetic wraps modulo 2^32 by definition.
std::string archive_bytes(size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 12345;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    // The top byte is used because the low bits of such a generator repeat quickly; the lowest one
    // merely alternates between 0 and 1.
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

class UpdateDownload : public testing::ProjectBridgeTest {
 protected:
  UpdateDownload() : ProjectBridgeTest({update_commands()}) {
    test_hooks::set_manifest_url("https://site.test/updates/manifest.json");
    // `key` is usable here because members are initialised before the constructor body runs. What
    // publish() signs with it then verifies against this public key.
    test_hooks::set_public_key(key.public_key_base64());
  }
  ~UpdateDownload() override {
    test_hooks::set_manifest_url("");
    test_hooks::set_public_key("");
  }

  // The signed manifest naming `url`, `size` and `checksum`, served for the next few seconds.
  void publish(const std::string& url, std::uint64_t size, const std::string& checksum) {
    // The body is joined as text, so `url` and `checksum` must need no JSON escapes.
    // platform_key() files the entry under the platform that the test runs on.
    const std::string body = R"({"version":"0.1.60","release_date":"2026-12-01","release_notes":"n","mandatory":false,)"
                             R"("platforms":{")" + std::string(platform_key()) + R"(":{"download_url":")" + url +
                             R"(","file_size":)" + std::to_string(size) + R"(,"checksum":")" + checksum + R"("}}})";
    for_each_second("/updates/manifest.json", [&](const std::string& target) {
      site.put(target, site_reply::text(body, "application/json"));
    });
    // The signature covers exactly the string served above; other spacing or member order in the
    // body would break it.
    for_each_second("/updates/manifest.json.sig",
                    [&](const std::string& target) { site.put(target, site_reply::text(key.sign(body))); });
  }
  // Serves `reply` at `path` with each "t=" of the next few seconds after `separator`.
  void serve(const std::string& path, const testing::SiteReply& reply, char separator = '?') {
    for_each_second(path, [&](const std::string& target) { site.put(target, reply); }, separator);
  }
  static void for_each_second(const std::string& path, const std::function<void(const std::string&)>& put,
                              char separator = '?') {
    const std::int64_t now = unix_now();
    // Covers now - 1 to now + 9: at second 100 the targets run from t=99 to t=109, eleven in all.
    // A request sent later finds no reply, so replies have to be stored shortly before use.
    for (std::int64_t t = now - 1; t < now + 10; ++t) put(path + separator + "t=" + std::to_string(t));
  }

  fs::path updates_dir() const { return data_dir() / "updates"; }
  std::vector<std::string> updates_entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code a missing folder gives an end iterator instead of an exception, so a
    // refusal that never created `updates` yields an empty list. The sort is needed because
    // directory order is unspecified.
    for (const auto& entry : fs::directory_iterator(updates_dir(), ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  struct BridgeAnswerText {
    int status;
    json body;
  };
  // The answer and the progress events of one call, in order.
  std::pair<BridgeAnswerText, std::vector<json>> download(const std::string& url, const std::string& checksum) {
    // Subscribing comes before the call, or the events sent during the download would be missed.
    // The call returns when the download has ended, so the loop only drains what is queued and
    // stops after 50 ms without a frame.
    auto sub = event_hub().subscribe();
    auto answer = call("download_update", {{"url", url}, {"checksum", checksum}});
    std::vector<json> events;
    while (auto frame = sub->next(50ms)) {
      // Other events of the hub may arrive on the same subscription; only frames that begin with
      // this event name are kept.
      if (frame->find("event: update-download-progress") != 0) continue;
      const auto data = frame->find("data: ");
      // Skips the six characters of "data: ". The JSON has to run to the end of the frame, as
      // parse accepts nothing but white space after it.
      events.push_back(json::parse(frame->substr(data + 6)));
    }
    sub->close();
    return {{answer.status, answer.body}, events};
  }
  test::SigningKey key;
  FakeWebSite site{FakeWebSite::Options{true}};
  // Has to follow `site`, which its initialiser uses: members are built in this order and
  // destroyed in reverse.
  testing::SiteHostsToFake hosts{site, {"site.test", "other.test"}};
};

TEST(UpdateDownloadNames, TheArchiveNameComesFromAPlainLastSegmentOnly) {
  // The query is cut off before the segment is judged. A leading dot, a percent sign, a non-ASCII
  // letter or an empty segment leads to the default name, and 128 characters is the longest name
  // taken over.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h/dl/veltora-0.1.60.tar.xz", "veltora-0.1.60.tar.xz"},
      {"https://h/dl/a+b_c.tar.xz?x=1", "a+b_c.tar.xz"},
      {"https://h/dl/", "update.tar.xz"},
      {"https://h/dl/.hidden", "update.tar.xz"},
      {"https://h/dl/..", "update.tar.xz"},
      {"https://h/dl/a%2F..%2Fb", "update.tar.xz"},
      {"https://h/dl/名字.tar.xz", "update.tar.xz"},
      {"https://h/dl/" + std::string(129, 'a'), "update.tar.xz"},
      {"https://h/dl/" + std::string(128, 'a'), std::string(128, 'a')},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(archive_file_name(url), name) << url;
  // The last extension is replaced, so ".xz" gives way to ".tmp". A name without a dot, or with
  // only a leading one, gets ".tmp" appended instead.
  EXPECT_EQ(temporary_file_name("update.tar.xz"), "update.tar.tmp");
  EXPECT_EQ(temporary_file_name("setup"), "setup.tmp");
  EXPECT_EQ(temporary_file_name(".profile"), ".profile.tmp");
}

TEST_F(UpdateDownload, TheArchiveIsStreamedVerifiedAndReportedInWholePercentages) {
  // The size is 307207, an odd number, so the last piece cannot fill a buffer of an even size.
  const std::string bytes = archive_bytes(300 * 1024 + 7);
  const std::string url = "https://site.test/dl/veltora-0.1.60.tar.xz";
  publish(url, bytes.size(), sha256_hex(bytes));
  serve("/dl/veltora-0.1.60.tar.xz", site_reply::text(bytes, "application/x-xz"));
  ASSERT_EQ(ok("check_for_update")["has_update"], true);

  // An upper-case checksum is the same digest.
  const auto [answer, events] = download(url, upper(sha256_hex(bytes)));
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  const fs::path path = answer.body.get<std::string>();
  EXPECT_EQ(path, updates_dir() / "veltora-0.1.60.tar.xz");
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  struct stat st {};
  ASSERT_EQ(::stat(updates_dir().c_str(), &st), 0);
  // The mask drops the file type bits. The folder and the archive must be open to their owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(updates_entries(), std::vector<std::string>{"veltora-0.1.60.tar.xz"});
  const auto last = last_verified_download();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->path, path);
  // The digest is recorded in lower case although the request gave it in upper case.
  EXPECT_EQ(last->sha256, sha256_hex(bytes));

  // Download events come first, then one for verifying and one for completion. At least three are
  // needed for the index size() - 3 below, which would wrap around on a shorter list.
  ASSERT_GE(events.size(), 3u);
  double previous = -1;
  for (size_t i = 0; i + 2 < events.size(); ++i) {
    EXPECT_EQ(events[i]["status"], "downloading");
    EXPECT_EQ(events[i]["total"], bytes.size());
    // Strictly greater, so no percentage is sent twice; starting from -1 lets a first event of 0
    // pass.
    EXPECT_GT(events[i]["percentage"].get<double>(), previous);
    EXPECT_EQ(events[i]["error"], nullptr);
    previous = events[i]["percentage"].get<double>();
  }
  EXPECT_EQ(events[events.size() - 3]["percentage"], 100.0);
  // The texts are compared because as JSON values 100 and 100.0 are equal, while the written form
  // has to keep the decimal point.
  EXPECT_EQ(events[events.size() - 2].dump(),
            json({{"downloaded", bytes.size()}, {"total", bytes.size()}, {"percentage", 100.0},
                  {"status", "verifying"}, {"error", nullptr}}).dump());
  EXPECT_EQ(events.back()["status"], "completed");
  EXPECT_NE(events.back().dump().find("\"percentage\":100.0"), std::string::npos);

  // The time rides on the address; a second download replaces the first file.
  const auto requests = site.requests();
  EXPECT_TRUE(requests.back().query.starts_with("t=")) << requests.back().query;
  // Uses the replies stored at the start, so the test has to get here before their window of
  // seconds has passed.
  EXPECT_EQ(download(url, sha256_hex(bytes)).first.status, 200);
  EXPECT_EQ(updates_entries(), std::vector<std::string>{"veltora-0.1.60.tar.xz"});
}

TEST_F(UpdateDownload, WithoutAnnouncedLengthOneEventAndAQueryGetsAnAmpersand) {
  const std::string bytes = archive_bytes(200 * 1024);
  const std::string url = "https://site.test/dl/update.tar.xz?channel=stable";
  publish(url, bytes.size(), sha256_hex(bytes));
  testing::SiteReply reply = site_reply::text(bytes, "application/x-xz");
  // A chunked reply carries no Content-Length. The total is then reported as 0, although the
  // manifest gives a size, and the percentage stays at 0.0.
  reply.chunked = true;
  // The address already has a "?", so the time is joined with "&", as in "?channel=stable&t=100".
  serve("/dl/update.tar.xz?channel=stable", reply, '&');
  // No check before: the manifest is fetched for the download.
  const auto [answer, events] = download(url, sha256_hex(bytes));
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.body, (updates_dir() / "update.tar.xz").string());
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["status"], "downloading");
  EXPECT_EQ(events[0]["total"], 0);
  EXPECT_EQ(events[0]["percentage"], 0.0);
  EXPECT_EQ(events[1]["status"], "verifying");
  EXPECT_EQ(events[2]["status"], "completed");
}

TEST_F(UpdateDownload, TidyingKeepsTheThreeNewestArchivesAndDropsPartialFiles) {
  fs::create_directories(updates_dir());
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 5; ++i) {
    const fs::path old = updates_dir() / ("veltora-0.1." + std::to_string(40 + i) + ".TAR.XZ");
    std::ofstream(old) << i;
    // The file numbered 40 becomes ten hours old and 44 six hours old, so 42, 43 and 44 are the
    // newest three. Times are set explicitly because files written in quick succession may not
    // differ enough.
    fs::last_write_time(old, now - std::chrono::hours(10 - i));
  }
  // This file is newer than the five above and ends in .tar.xz, yet takes none of the three
  // places: 42, 43 and 44 all stay beside it.
  std::ofstream(updates_dir() / "update.tar.xz.old.tar.xz") << "kept, never counted";
  std::ofstream(updates_dir() / "a.tmp") << "partial";
  std::ofstream(updates_dir() / "update.tar.tmp") << "partial";
  tidy_updates_folder(updates_dir());
  EXPECT_EQ(updates_entries(), (std::vector<std::string>{"update.tar.xz.old.tar.xz", "veltora-0.1.42.TAR.XZ",
                                                          "veltora-0.1.43.TAR.XZ", "veltora-0.1.44.TAR.XZ"}));
}

TEST_F(UpdateDownload, AnythingButTheExactManifestArchiveIsRefusedAndLeavesNothing) {
  const std::string bytes = archive_bytes(64 * 1024);
  const std::string digest = sha256_hex(bytes);
  const std::string url = "https://site.test/dl/veltora.tar.xz";
  serve("/dl/veltora.tar.xz", site_reply::text(bytes));
  serve("/dl/missing.tar.xz", site_reply::status(404));
  serve("/dl/to-http.tar.xz", site_reply::redirect(302, "http://site.test/dl/veltora.tar.xz"));
  // Each hop answers with or without the time on it; hop11 is the archive.
  for (int hop = 0; hop < 12; ++hop) {
    const std::string path = "/dl/hop" + std::to_string(hop) + ".tar.xz";
    // hop0 leads to hop1 and so on up to hop11, so starting at hop0 takes eleven redirects and
    // starting at hop1 takes ten.
    const auto reply = hop == 11 ? site_reply::text(bytes)
                                 : site_reply::redirect(302, "https://site.test/dl/hop" + std::to_string(hop + 1) + ".tar.xz");
    serve(path, reply);
    site.put(path, reply);
  }

  // The manifest_ fields go into the published manifest, while `url` and `checksum` are what the
  // call asks for; a row can make them differ or agree on a wrong value.
  struct Case {
    const char* name;
    std::string manifest_url;
    std::uint64_t manifest_size;
    std::string manifest_checksum;
    std::string url;
    std::string checksum;
    std::string error;  // prefix
  };
  // The body has 65536 bytes, so the two length rows announce 65535 and 65537. In "wrong digest"
  // manifest and request agree on the digest of "x", so the download runs to its end and the
  // message closes with the digest actually computed. "plain http" and "foreign host" also agree
  // on both sides, so no mismatch explains their refusal.
  const std::vector<Case> cases = {
      {"url not in the manifest", url, bytes.size(), digest, "https://site.test/dl/other.tar.xz", digest,
       "下载地址与更新清单不符"},
      {"checksum not in the manifest", url, bytes.size(), digest, url, sha256_hex("x"), "校验值与更新清单不符"},
      {"spaced checksum", url, bytes.size(), digest, url, digest + " ", "校验值与更新清单不符"},
      {"empty checksum", url, bytes.size(), digest, url, "", "校验值与更新清单不符"},
      {"plain http", "http://site.test/dl/veltora.tar.xz", bytes.size(), digest, "http://site.test/dl/veltora.tar.xz",
       digest, "下载地址与更新清单不符"},
      {"foreign host", "https://other.test/dl/veltora.tar.xz", bytes.size(), digest,
       "https://other.test/dl/veltora.tar.xz", digest, "下载地址与更新清单不符"},
      {"longer body", url, bytes.size() - 1, digest, url, digest, "下载中断: "},
      {"shorter body", url, bytes.size() + 1, digest, url, digest, "下载中断: "},
      {"wrong digest", url, bytes.size(), sha256_hex("x"), url, sha256_hex("x"),
       "校验失败（sha256 不匹配），安装包可能损坏：" + digest},
      {"404", "https://site.test/dl/missing.tar.xz", 1, digest, "https://site.test/dl/missing.tar.xz", digest,
       "下载失败：服务器返回 404 Not Found"},
      {"redirect to http", "https://site.test/dl/to-http.tar.xz", bytes.size(), digest,
       "https://site.test/dl/to-http.tar.xz", digest, "下载请求失败: "},
      {"11 redirects", "https://site.test/dl/hop0.tar.xz", bytes.size(), digest, "https://site.test/dl/hop0.tar.xz",
       digest, "下载请求失败: "},
  };
  // The record lives as long as the process and may come from an earlier test, so it is compared
  // before and after instead of being expected empty.
  const auto held_before = last_verified_download();
  for (const auto& c : cases) {
    publish(c.manifest_url, c.manifest_size, c.manifest_checksum);
    // Makes the bridge read the manifest of this case before the download is checked against it.
    ok("check_for_update");
    const auto [answer, events] = download(c.url, c.checksum);
    EXPECT_NE(answer.status, 200) << c.name;
    // dump() would put quotes around a string, and the prefix test would then fail, so a string
    // body is taken as it is.
    const std::string text = answer.body.is_string() ? answer.body.get<std::string>() : answer.body.dump();
    EXPECT_TRUE(text.starts_with(c.error)) << c.name << ": " << text;
    EXPECT_EQ(updates_entries(), std::vector<std::string>{}) << c.name;
    // A request refused before any transfer may have no events, and then this loop has nothing to
    // check.
    for (const auto& event : events) EXPECT_NE(event["status"], "completed") << c.name;
  }
  // A refused download never becomes the archive to install.
  const auto held_after = last_verified_download();
  EXPECT_EQ(held_after.has_value(), held_before.has_value());
  if (held_after && held_before) {
    EXPECT_EQ(held_after->path, held_before->path);
  }

  // Ten redirects are still followed.
  publish("https://site.test/dl/hop1.tar.xz", bytes.size(), digest);
  ok("check_for_update");
  // Starting one hop later than the refused row gives exactly ten redirects, so the limit lies
  // between ten and eleven.
  EXPECT_EQ(download("https://site.test/dl/hop1.tar.xz", digest).first.status, 200);
}

}  // namespace
}  // namespace veltora::updates

#endif

/*
 * Checks how provider settings are stored and read back, with a separate migrated database for
 * each test. Rows go in through save_provider_config, which receives the API key already
 * encrypted, and come out through the two list functions or raw SQL. The master key is therefore
 * needed only for encrypting and for list_provider_credentials. Raw UPDATE statements prepare
 * pause flags, test results and old timestamps before the next call is checked.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "auth/crypto.h"
#include "database/repos/provider_keys.h"
#include "repo_fixture.h"

namespace veltora::db {
namespace {

using testing::RepoDb;

// Equal seeds give equal keys, and different seeds give keys that cannot decrypt each other's
// output.
auth::MasterKey key_of(uint8_t seed) {
  auth::MasterKey key{};
  key.fill(seed);
  return key;
}

TEST(ProviderKeysRepo, EmptyTable) {
  RepoDb db;
  EXPECT_TRUE(list_provider_credentials(db.pool(), key_of(1)).empty());
  EXPECT_TRUE(list_provider_base_urls(db.pool()).empty());
  // Without a key no new row can be created: the call returns false and the table stays empty.
  EXPECT_FALSE(save_provider_config(db.pool(), "qwen", "m", "", std::nullopt));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM provider_keys"), "0");
}

TEST(ProviderKeysRepo, UndecryptableKeysBecomeEmptyWithOneWarningEach) {
  RepoDb db;
  const auto key = key_of(1);
  // One row per outcome: qwen is encrypted under the key used for reading, kimi under another one,
  // and ark holds an empty string, which is not valid ciphertext.
  save_provider_config(db.pool(), "qwen", "qwen-max", "", auth::encrypt_secret(key, "sk-qwen"));
  save_provider_config(db.pool(), "kimi", "k1", "", auth::encrypt_secret(key_of(2), "sk-kimi"));
  save_provider_config(db.pool(), "ark", "", "", std::string());
  db.pool().execute("UPDATE provider_keys SET paused = 1 WHERE provider = 'qwen'");

  ::testing::internal::CaptureStderr();
  auto creds = list_provider_credentials(db.pool(), key);
  std::string log = ::testing::internal::GetCapturedStderr();

  // The size comes first because operator[] adds a missing provider with an empty key, which would
  // look just like a failed decryption.
  ASSERT_EQ(creds.size(), 3u);
  EXPECT_EQ(creds["qwen"].api_key, "sk-qwen");
  EXPECT_EQ(creds["qwen"].model, "qwen-max");
  EXPECT_EQ(creds["kimi"].api_key, "");
  EXPECT_EQ(creds["kimi"].model, "k1");
  EXPECT_EQ(creds["ark"].api_key, "");
  EXPECT_NE(log.find(" WARN veltora_lib::database::repos: [Keys] 平台 kimi 的 key 解密失败（aead::Error），本轮探测将跳过该平台"
                     "——请到「设置」页重新保存该平台的 key"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[Keys] 平台 ark 的 key 解密失败（Invalid encrypted data）"), std::string::npos) << log;
  EXPECT_EQ(log.find("qwen"), std::string::npos);
  EXPECT_EQ(log.find("sk-"), std::string::npos);
}

TEST(ProviderKeysRepo, BaseUrlMapSkipsOnlyTheEmptyText) {
  RepoDb db;
  save_provider_config(db.pool(), "qwen", "", "", std::string("x"));
  // A lone space counts as text and comes back untrimmed.
  save_provider_config(db.pool(), "kimi", "", " ", std::string("x"));
  save_provider_config(db.pool(), "ark", "", "http://127.0.0.1:9/v1", std::string("x"));
  auto urls = list_provider_base_urls(db.pool());
  EXPECT_EQ(urls, (std::map<std::string, std::string>{{"ark", "http://127.0.0.1:9/v1"}, {"kimi", " "}}));
}

TEST(ProviderKeysRepo, SavingKeepsPauseAndTestResult) {
  RepoDb db;
  const auto key = key_of(1);
  ASSERT_TRUE(save_provider_config(db.pool(), "qwen", "m1", "u1", auth::encrypt_secret(key, "sk-one")));
  EXPECT_EQ(db.scalar("SELECT paused || '/' || IFNULL(last_test_ok, 'null') FROM provider_keys"), "0/null");

  // With updated_at at 0, a later save shows as a non-zero value without waiting for the clock.
  db.pool().execute("UPDATE provider_keys SET paused = 1, last_test_ok = 1, last_test_at = 5, updated_at = 0");
  ASSERT_TRUE(save_provider_config(db.pool(), "qwen", "m2", "u2", auth::encrypt_secret(key, "sk-two")));
  EXPECT_EQ(db.scalar("SELECT model || '/' || base_url || '/' || paused || '/' || last_test_ok || '/' || last_test_at "
                      "FROM provider_keys"),
            "m2/u2/1/1/5");
  EXPECT_NE(db.scalar("SELECT updated_at FROM provider_keys"), "0");
  EXPECT_EQ(list_provider_credentials(db.pool(), key)["qwen"].api_key, "sk-two");

  // Without a key only model, base URL and time change.
  db.pool().execute("UPDATE provider_keys SET updated_at = 0");
  const std::string enc = db.scalar("SELECT api_key_enc FROM provider_keys");
  ASSERT_TRUE(save_provider_config(db.pool(), "qwen", "", "", std::nullopt));
  // Empty strings overwrite m2 and u2 instead of meaning "keep", hence the two leading slashes.
  EXPECT_EQ(db.scalar("SELECT model || '/' || base_url || '/' || paused || '/' || last_test_ok FROM provider_keys"),
            "//1/1");
  EXPECT_EQ(db.scalar("SELECT api_key_enc FROM provider_keys"), enc);
  EXPECT_NE(db.scalar("SELECT updated_at FROM provider_keys"), "0");
}

TEST(ProviderKeysRepo, NoPlainKeyInTheDatabaseFiles) {
  RepoDb db;
  save_provider_config(db.pool(), "qwen", "", "", auth::encrypt_secret(key_of(1), "sk-plain-secret-4711"));
  // Searching each file in the directory also covers those SQLite may keep beside the main
  // database, such as a write-ahead log.
  for (const auto& entry : std::filesystem::directory_iterator(db.dir())) {
    EXPECT_EQ(veltora::testing::read_file(entry.path()).find("sk-plain-secret-4711"), std::string::npos)
        << entry.path();
  }
}

}  // namespace
}  // namespace veltora::db

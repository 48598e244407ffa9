#pragma once
// A migrated database in a temporary folder with a private master key (key file, no keyring), and
// helpers to store and read provider rows the way the program does.

#include <gtest/gtest.h>

#include <string>

#include "auth/crypto.h"
#include "auth/vault.h"
#include "database/db_fixture.h"
#include "database/repos/provider_keys.h"
#include "support/test_support.h"

namespace veltora::testing {

class ProviderDbTest : public ::testing::Test {
 protected:
  ProviderDbTest()
      : key_file_("VLTR_LEGACY_KEY_FILE", (dir_.path() / "master.key").string()),
        pool(db::test::open_pool(dir_)) {
    auth::forget_cached_master_key();
    auth::set_master_key_creation(true);
    db::test::migrate_all(pool);
  }
  ~ProviderDbTest() override { auth::forget_cached_master_key(); }

  // A row as the key command writes it.
  void store_key(const std::string& provider, const std::string& key, const std::string& model = "",
                 const std::string& base_url = "") {
    db::save_provider_config(pool, provider, model, base_url, auth::encrypt_secret(auth::master_key_for_saving(), key));
  }
  std::string column(const std::string& provider, const std::string& name) {
    return db::test::scalar(pool, "SELECT " + name + " FROM provider_keys WHERE provider = ?", provider);
  }
  std::string stored_key(const std::string& provider) {
    return auth::decrypt_secret(auth::master_key_for_saving(), column(provider, "api_key_enc"));
  }

 private:
  TempDir dir_;
  ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  ScopedEnv no_runtime_{"XDG_RUNTIME_DIR", std::nullopt};
  ScopedEnv service_{"VLTR_KEYRING_SERVICE", "veltora-test"};
  ScopedEnv key_file_;

 protected:
  db::DbPool pool;
};

}  // namespace veltora::testing

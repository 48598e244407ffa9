#include "database/migrator.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>

#include "database/failure_policy.h"
#include "database/migration_sources.h"
#include "database/pool.h"

namespace veltora::db {

namespace {

// Versions that rebuild a table other tables point at. Dropping the old table with enforcement on
// would run its ON DELETE actions on the referring rows, so these run with foreign keys off (set
// outside the transaction, where the pragma takes effect) and the keys are checked before commit.
constexpr std::int64_t kRebuildsWithForeignKeysOff[] = {14};

std::array<std::uint8_t, 48> sha384(const std::string& text) {
  std::array<std::uint8_t, 48> out{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), out.data(), &length, EVP_sha384(), nullptr) != 1 || length != out.size()) {
    throw std::runtime_error("SHA-384 digest failed");
  }
  return out;
}

DbError migration_error(const std::string& message, int code = 0) {
  return DbError(DbError::Kind::Migration, code, message);
}

void ensure_table(Connection& conn) {
  conn.exec_script(
      "CREATE TABLE IF NOT EXISTS schema_migrations (\n"
      "    version BIGINT PRIMARY KEY,\n"
      "    description TEXT NOT NULL,\n"
      "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
      "    success BOOLEAN NOT NULL,\n"
      "    checksum BLOB NOT NULL,\n"
      "    execution_time BIGINT NOT NULL\n"
      ")");
}

// Every foreign-key violation in the database, as text; empty when there is none.
std::string foreign_key_violations(Connection& conn) {
  auto st = conn.prepare("PRAGMA foreign_key_check");
  std::string found;
  int shown = 0;
  while (st.step()) {
    if (++shown > 5) {
      found += ", ...";
      break;
    }
    if (!found.empty()) found += ", ";
    found += fmt::format("{} row {} -> {}", st.text(0), st.text(1), st.text(2));
  }
  return found;
}

void restore_foreign_keys(Connection& conn) noexcept {
  try {
    conn.exec_script("PRAGMA foreign_keys = ON");
  } catch (...) {
    // Outside a transaction this does not fail; the start-up fails and closes the pool anyway.
  }
}

void apply_one(Connection& conn, const EmbeddedMigration& m, bool foreign_keys_off) {
  const auto started = std::chrono::steady_clock::now();
  {
    Transaction tx(conn);
    try {
      conn.exec_script(m.sql);
      if (foreign_keys_off) {
        if (auto broken = foreign_key_violations(conn); !broken.empty()) {
          throw migration_error(fmt::format("migration {} left broken foreign keys: {}", m.version, broken));
        }
      }
    } catch (const DbError& e) {
      if (e.kind() == DbError::Kind::Migration) throw;
      throw migration_error(fmt::format("migration {} ({}) failed: {}", m.version, m.description, e.what()), e.code());
    }
    conn.execute(
        "INSERT INTO schema_migrations (version, description, success, checksum, execution_time) "
        "VALUES (?, ?, TRUE, ?, -1)",
        m.version, m.description, std::span<const std::uint8_t>(m.checksum));
    tx.commit();
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  conn.execute("UPDATE schema_migrations SET execution_time = ? WHERE version = ?",
               static_cast<std::int64_t>(elapsed.count()), m.version);
}

}  // namespace

const std::vector<EmbeddedMigration>& embedded_migrations() {
  static const std::vector<EmbeddedMigration> list = [] {
    std::vector<EmbeddedMigration> out;
    out.reserve(kMigrationSourceCount);
    for (std::size_t i = 0; i < kMigrationSourceCount; ++i) {
      const MigrationSource& src = kMigrationSources[i];
      EmbeddedMigration m;
      m.version = src.version;
      m.description = src.description;
      m.sql.assign(reinterpret_cast<const char*>(src.sql), src.size);
      m.checksum = sha384(m.sql);
      out.push_back(std::move(m));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.version < b.version; });
    return out;
  }();
  return list;
}

void repair_migration_checksums(DbPool& pool, std::span<const EmbeddedMigration> migrations) {
  for (const auto& m : migrations) {
    try {
      pool.execute("UPDATE schema_migrations SET checksum = ? WHERE version = ?",
                   std::span<const std::uint8_t>(m.checksum), m.version);
    } catch (const DbError& e) {
      // On a new database the table does not exist yet; nothing to repair. A held database would
      // make each of the statements wait out the busy time-out in turn.
      if (held_by_another_program(e)) throw;
    }
  }
}

std::vector<std::int64_t> run_migrations(Connection& conn, std::span<const EmbeddedMigration> migrations) {
  ensure_table(conn);
  {
    auto st = conn.prepare("SELECT version FROM schema_migrations WHERE success = FALSE ORDER BY version LIMIT 1");
    if (st.step()) {
      throw migration_error(
          fmt::format("migration {} was left half-applied; fix the database before starting again", st.int64(0)));
    }
  }
  std::map<std::int64_t, std::vector<std::uint8_t>> applied;
  {
    auto st = conn.prepare("SELECT version, checksum FROM schema_migrations ORDER BY version");
    while (st.step()) applied.emplace(st.int64(0), st.blob(1));
  }
  for (const auto& [version, checksum] : applied) {
    bool known = std::any_of(migrations.begin(), migrations.end(), [&](const auto& m) { return m.version == version; });
    if (!known) {
      throw migration_error(fmt::format(
          "migration {} was applied to this database but is unknown to this program (written by a newer release)",
          version));
    }
  }

  std::vector<std::int64_t> done;
  for (const auto& m : migrations) {
    if (auto it = applied.find(m.version); it != applied.end()) {
      if (!std::equal(it->second.begin(), it->second.end(), m.checksum.begin(), m.checksum.end())) {
        throw migration_error(fmt::format("migration {} was applied but has been modified since", m.version));
      }
      continue;
    }
    bool fk_off = std::find(std::begin(kRebuildsWithForeignKeysOff), std::end(kRebuildsWithForeignKeysOff),
                            m.version) != std::end(kRebuildsWithForeignKeysOff);
    if (fk_off) conn.exec_script("PRAGMA foreign_keys = OFF");
    try {
      apply_one(conn, m, fk_off);
    } catch (...) {
      if (fk_off) restore_foreign_keys(conn);
      throw;
    }
    if (fk_off) conn.exec_script("PRAGMA foreign_keys = ON");
    done.push_back(m.version);
  }
  return done;
}

std::int64_t read_schema_version(DbPool& pool) noexcept {
  try {
    auto conn = pool.acquire();
    auto st = conn->prepare("SELECT MAX(version) FROM schema_migrations");
    if (!st.step()) return 0;
    return st.opt_int64(0).value_or(0);
  } catch (...) {
    // A version that cannot be read counts as 0, which the console programs refuse as too old.
    return 0;
  }
}

}  // namespace veltora::db

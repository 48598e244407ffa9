#pragma once
// The raw migration table that the build generates from src/database/migrations/NNNN_name.sql
// (see cmake/migrations.cmake). Use embedded_migrations() in database/migrator.h instead.

#include <cstddef>
#include <cstdint>

namespace veltora::db {

struct MigrationSource {
  std::int64_t version;      // NNNN of the file name
  const char* description;   // the name after the number, underscores as spaces
  const unsigned char* sql;  // the file's bytes, exactly
  std::size_t size;
};

extern const MigrationSource kMigrationSources[];  // ascending by version
extern const std::size_t kMigrationSourceCount;

}  // namespace veltora::db

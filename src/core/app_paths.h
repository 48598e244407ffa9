#pragma once
// Where the running program, its resources and the user's home folder are.

#include <filesystem>
#include <optional>

namespace veltora {

// The running program's file. Throws std::runtime_error when the system does not say.
std::filesystem::path program_path();

// Where the program's resources live: beside the program when it runs from its build folder,
// <prefix>/share/veltora when installed. Empty when the program's path is unknown.
std::filesystem::path resource_dir();

// $HOME when absolute, else the password database's entry; nullopt when neither gives one.
std::optional<std::filesystem::path> home_dir();

#ifdef VELTORA_TEST_HOOKS
namespace test_hooks {
// Test builds only: program_path() answers `path` (empty: the real program again).
void set_program_path(const std::filesystem::path& path);
}  // namespace test_hooks
#endif

}  // namespace veltora

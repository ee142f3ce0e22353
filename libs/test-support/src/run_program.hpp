#pragma once
// Runs a program of the test harness (no shell) and waits for it.
#include <pwd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// Runs argv with its output appended to `log`, as `user` when given; returns the exit
// code (128 when it did not exit normally).
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& log, const passwd* user = nullptr);

}  // namespace test_support

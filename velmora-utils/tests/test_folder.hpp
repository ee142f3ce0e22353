#pragma once
#include <filesystem>

#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "velmora_utils/app_handle.hpp"

// A private folder per test with an application handle whose folders live inside it.
struct TestFolder {
  test_support::TempDir dir{"vu"};
  std::filesystem::path root = dir.path();
  velmora_utils::AppHandle app(bool resolver_works = true) const {
    velmora_utils::AppHandle app;
    app.identifier = "org.velmora.test";
    auto r = root;
    if (resolver_works) {
      app.resolve_data_dir = [r] { return std::optional(r / "data" / "org.velmora.test"); };
      app.resolve_log_dir = [r] { return std::optional(r / "logs" / "org.velmora.test"); };
    }
    app.home_dir = [r] { return std::optional(r / "home"); };
    return app;
  }
};

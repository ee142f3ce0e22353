#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "velmora_utils/app_handle.hpp"

// A private folder per test with an application handle whose folders live inside it.
struct TestFolder {
  std::filesystem::path root;
  TestFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vu-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
  }
  ~TestFolder() { std::filesystem::remove_all(root); }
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
  static void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
};

#pragma once
// The shell's key-value store files: one JSON object per file in the application-data
// folder. A store is open once loaded; looking one up never creates its file, opening
// one does. Saving replaces the file atomically, readable by its owner only.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "velmora_lib/shell/app.hpp"

namespace velmora_lib::llama::store {

class Store {
 public:
  explicit Store(std::filesystem::path file, nlohmann::ordered_json values = nlohmann::ordered_json::object());

  std::optional<nlohmann::json> get(const std::string& key) const;
  void set(const std::string& key, nlohmann::ordered_json value);
  tl::expected<void, std::string> save() const;
  const std::filesystem::path& path() const { return file_; }

  // Reads a store file; a missing file gives an empty store, an unreadable one (no JSON
  // object, nesting too deep, a key given twice anywhere) an error naming the file.
  static tl::expected<std::shared_ptr<Store>, std::string> load(const std::filesystem::path& file);

 private:
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  nlohmann::ordered_json values_;
};

// The open stores of the application.
class Stores {
 public:
  std::shared_ptr<Store> find(const std::string& name) const;
  std::shared_ptr<Store> insert(const std::string& name, std::shared_ptr<Store> store);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Store>> open_;
};

// The store `name` when it is open or its file exists (then it is opened); never creates.
std::shared_ptr<Store> get_store(const shell::App& app, const std::string& name);
// The store `name`, opened and created when needed.
tl::expected<std::shared_ptr<Store>, std::string> open_store(const shell::App& app, const std::string& name);

}  // namespace velmora_lib::llama::store

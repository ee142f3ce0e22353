/*
 * Keeps named JSON objects in memory, backed by files in the app data folder. get_store and
 * open_store look in the app's shared Stores first, load the file on a miss and register the
 * result, so callers asking for one name share one Store. Changes made with set stay in memory
 * until save writes the whole object out. Each Store locks its own values, and Stores locks only
 * its map of names.
 */
#include "velmora_lib/llama/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "utils/strict_json_document.hpp"
#include "velmora_utils/path.hpp"

namespace fs = std::filesystem;

namespace velmora_lib::llama::store {
namespace {

std::shared_ptr<Stores> stores_of(const shell::App& app) {
  if (auto s = app.try_state<Stores>()) return s;
  // The result of manage is not checked: if another thread registered its Stores first, the lookup
  // below returns that one and both threads share it.
  app.manage(std::make_shared<Stores>());
  return app.try_state<Stores>();
}

fs::path file_of(const shell::App& app, const std::string& name) {
  return velmora_utils::path::app_data_dir(app.folders(), {name});
}

// A write may take only part of the text, so `done` tracks the offset: of 10 bytes with 4
// accepted, the next call sends 6 from offset 4. A call interrupted by a signal is repeated.
tl::expected<void, std::string> write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(std::string(std::strerror(errno)));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

// The stored object, its keys in file order. Values are read later from plain JSON, so a
// key given twice anywhere is refused here.
tl::expected<nlohmann::ordered_json, std::string> read_values(const std::string& text) {
  namespace sj = ::utils::strict_json;
  auto value = sj::parse_document(text);
  if (!value) return tl::unexpected(std::move(value.error().detail));
  const auto* object = value->as_object();
  if (!object) return tl::unexpected(sj::invalid_type(*value, "struct Store"));
  auto plain = sj::plain_json(*value);
  if (!plain) return tl::unexpected(sj::locate(text, plain.error()).detail);
  nlohmann::ordered_json values = nlohmann::ordered_json::object();
  // Iterating the strict object gives the file order; `plain` serves only for lookup by key.
  for (const auto& [key, item] : *object) values[key] = nlohmann::ordered_json((*plain)[key]);
  return values;
}

}  // namespace

Store::Store(fs::path file, nlohmann::ordered_json values) : file_(std::move(file)), values_(std::move(values)) {}

// Returns a copy, usable after the lock is released. An absent key gives nullopt, while a stored
// null comes back as a JSON null.
std::optional<nlohmann::json> Store::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return nlohmann::json(*it);
}

void Store::set(const std::string& key, nlohmann::ordered_json value) {
  std::lock_guard lock(mutex_);
  // An existing key keeps its place in the file order; a new one goes to the end.
  values_[key] = std::move(value);
}

tl::expected<void, std::string> Store::save() const {
  std::string text;
  {
    // The lock covers only the snapshot, so get and set are not held up by the disk work below.
    std::lock_guard lock(mutex_);
    text = values_.dump(2);
  }
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  if (ec) return tl::unexpected(fmt::format("{}: {}", file_.parent_path().string(), ec.message()));
  const fs::path temp = file_.string() + ".tmp";
  // O_TRUNC clears what an interrupted save may have left, and O_NOFOLLOW makes the open fail if
  // the temporary name is a symlink.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return tl::unexpected(fmt::format("{}: {}", temp.string(), std::strerror(errno)));
  auto written = write_all(fd, text);
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (written && ::fsync(fd) != 0) written = tl::unexpected(std::string(std::strerror(errno)));
  ::close(fd);
  if (!written) {
    fs::remove(temp, ec);
    return tl::unexpected(fmt::format("{}: {}", temp.string(), written.error()));
  }
  // Within one folder the rename replaces the old file in one step, so a reader finds either the
  // old content or the new.
  fs::rename(temp, file_, ec);
  if (ec) {
    fs::remove(temp, ec);
    return tl::unexpected(fmt::format("{}: {}", file_.string(), ec.message()));
  }
  return {};
}

tl::expected<std::shared_ptr<Store>, std::string> Store::load(const fs::path& file) {
  std::error_code ec;
  // A missing file is not an error: the store starts without loaded values, and nothing is created
  // on disk until save.
  if (!fs::exists(file, ec)) return std::make_shared<Store>(file);
  std::ifstream in(file, std::ios::binary);
  if (!in) return tl::unexpected(fmt::format("{}: cannot be read", file.string()));
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto values = read_values(buffer.str());
  if (!values) return tl::unexpected(fmt::format("{}: {}", file.string(), values.error()));
  return std::make_shared<Store>(file, std::move(*values));
}

std::shared_ptr<Store> Stores::find(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = open_.find(name);
  return it == open_.end() ? nullptr : it->second;
}

std::shared_ptr<Store> Stores::insert(const std::string& name, std::shared_ptr<Store> store) {
  std::lock_guard lock(mutex_);
  // emplace keeps an entry that is already there. If two threads both miss in find and load the
  // same name, the second gets the first one's store and its own copy is dropped.
  return open_.emplace(name, std::move(store)).first->second;
}

// Returns null both for a missing file and for one that fails to load; neither is registered, so a
// later call tries again.
std::shared_ptr<Store> get_store(const shell::App& app, const std::string& name) {
  auto stores = stores_of(app);
  if (auto open = stores->find(name)) return open;
  const fs::path file = file_of(app, name);
  std::error_code ec;
  if (!fs::exists(file, ec)) return nullptr;
  auto loaded = Store::load(file);
  if (!loaded) return nullptr;
  return stores->insert(name, std::move(*loaded));
}

// Unlike get_store, passes on the load error and registers a store even when no file exists;
// get_store then finds it by name too.
tl::expected<std::shared_ptr<Store>, std::string> open_store(const shell::App& app, const std::string& name) {
  auto stores = stores_of(app);
  if (auto open = stores->find(name)) return open;
  auto loaded = Store::load(file_of(app, name));
  if (!loaded) return tl::unexpected(loaded.error());
  return stores->insert(name, std::move(*loaded));
}

}  // namespace velmora_lib::llama::store

// The utility commands: image paths confined to the stored-files folder, and the log
// export archive.
#include <gtest/gtest.h>

#include "conf/config.hpp"
#include "standins/shell_fixture.hpp"
#include "velmora_lib/command/app_path.hpp"
#include "velmora_lib/command/commands.hpp"

using namespace command_test;
using nlohmann::json;

TEST(AppImagePath, OneFileNameBelowTheStoredFilesFolder) {
  EXPECT_EQ(velmora_lib::command::app_path::image_path("/data", "a.png").value(), "/data/files/a.png");
  // Refuses empty and dot names, absolute paths and anything with a separator. The explicit length
  // 3 keeps the embedded NUL; built from the bare literal, the string would end at `a`, an
  // acceptable name.
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "..", "../secret", "/etc/passwd", "sub/a.png", std::string("a\0b", 3)}) {
    auto r = velmora_lib::command::app_path::image_path("/data", bad);
    EXPECT_FALSE(r) << bad;
  }
}

TEST(UtilityCommands, ImagePathAndLogExportThroughTheRegistry) {
  Shell shell("utility");
  velmora_lib::command::register_commands(shell.app().commands());
  // The command takes its folder from the global configuration, so this must be set before the
  // call.
  conf::update_config([](conf::Config& c) { c.local_file_dir = "/data"; });
  auto image = shell.invoke("app_image_path", {{"image", "a.png"}});
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(*image, json("/data/files/a.png"));
  EXPECT_FALSE(shell.invoke("app_image_path", {{"image", "../a.png"}}));
  auto missing = shell.invoke("app_image_path");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("invalid args `image` for command `app_image_path`"), std::string::npos);

  // Gives the export a log file to pack.
  write_file(shell.log_dir() / "velmora.log.2026-12-17", "a log line\n");
  auto archive = shell.invoke("export_logs");
  ASSERT_TRUE(archive) << archive.error();
  const fs::path zip = archive->get<std::string>();
  EXPECT_EQ(zip.filename(), "org.velmora.commandtest.zip");
  EXPECT_GT(fs::file_size(zip), 0u);
  // The command returns the archive's path and leaves the file on disk, so the test removes it.
  fs::remove(zip);
}

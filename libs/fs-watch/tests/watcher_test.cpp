// The watcher on real temporary folders through inotify.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "fs_watch/watcher.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace fs_watch;
using namespace std::chrono_literals;
using test_support::write_file;

// Handed to the watcher as its debounce period; settle() waits six of them, 1.8 s, so a larger
// value slows the tests that check for silence.
constexpr auto kDebounce = 300ms;

// Events handed to one folder's handler.
class Inbox {
 public:
  // The returned function keeps a pointer to this inbox, so the inbox must stay alive and in place
  // while a watch can still call it.
  Handler handler() {
    return [this](Event e) {
      std::lock_guard g(mutex_);
      events_.push_back(std::move(e));
      cv_.notify_all();
    };
  }
  // The first event whose paths include `path`, with the events before it dropped.
  std::optional<Event> wait_for(const std::string& path, std::chrono::seconds limit = 10s) {
    std::unique_lock lock(mutex_);
    std::optional<Event> found;
    // The predicate runs before the first wait, so events already queued count. It removes what it
    // inspects but stops at the match, leaving later events for the next call.
    cv_.wait_for(lock, limit, [&] {
      while (!events_.empty()) {
        Event e = std::move(events_.front());
        events_.pop_front();
        // Any path of the event may match, so a rename is found by its old or its new name.
        if (std::find(e.paths.begin(), e.paths.end(), path) != e.paths.end()) {
          found = std::move(e);
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Everything handed over until nothing came for a few debounce periods.
  std::vector<Event> settle() {
    std::vector<Event> out;
    for (;;) {
      std::unique_lock lock(mutex_);
      // Each batch starts a new 1.8 s wait, so the call ends only after a full quiet period and
      // has no overall limit.
      if (!cv_.wait_for(lock, kDebounce * 6, [&] { return !events_.empty(); })) return out;
      while (!events_.empty()) {
        out.push_back(std::move(events_.front()));
        events_.pop_front();
      }
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Event> events_;
};

class FsWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto w = Watcher::create(kDebounce);
    ASSERT_TRUE(w) << w.error();
    watcher_ = std::move(*w);
    // Tests compare paths as exact strings, so symbolic links in the temporary path are resolved
    // first. The extra "/root" level leaves dir_ itself outside the watch, for moves in and out.
    root_ = fs::canonical(dir_.path()).string() + "/root";
    fs::create_directories(root_ + "/sub");
    ASSERT_TRUE(watcher_->watch(root_, inbox_.handler()));
  }
  test_support::TempDir dir_{"fs-watch"};
  std::string root_;
  Inbox inbox_;
  // Declared after inbox_ so that it is destroyed first, while the inbox its handler points to
  // still exists.
  std::unique_ptr<Watcher> watcher_;
};

TEST_F(FsWatch, CreateAndWriteBurstGiveOneEvent) {
  const std::string path = root_ + "/sub/a.pdf";
  {
    std::ofstream out(path);
    for (int i = 0; i < 20; ++i) out << "x" << std::flush;
  }
  auto first = inbox_.wait_for(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, EventKind::CreateFile);
  EXPECT_EQ(first->paths, std::vector<std::string>{path});
  // Silence here shows that the creation and the 20 flushed writes were merged; it also separates
  // the next write from the burst.
  EXPECT_TRUE(inbox_.settle().empty());
  write_file(path, "again");
  auto changed = inbox_.wait_for(path);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->kind, EventKind::ModifyData);
}

TEST_F(FsWatch, RenamesInOutAndInside) {
  write_file(dir_.path() / "outside.pdf", "o");
  write_file(root_ + "/inside.pdf", "i");
  // Lets the creation of inside.pdf be reported first, so it cannot share a debounce period with
  // the rename.
  inbox_.settle();
  fs::rename(root_ + "/inside.pdf", root_ + "/sub/moved.pdf");
  auto inside = inbox_.wait_for(root_ + "/sub/moved.pdf");
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->kind, EventKind::Rename);
  EXPECT_EQ(inside->paths, (std::vector<std::string>{root_ + "/inside.pdf", root_ + "/sub/moved.pdf"}));
  fs::rename(dir_.path() / "outside.pdf", root_ + "/in.pdf");
  auto in = inbox_.wait_for(root_ + "/in.pdf");
  ASSERT_TRUE(in);
  // The source lies outside the watched folder, so only the new name is reported.
  EXPECT_EQ(in->paths, std::vector<std::string>{root_ + "/in.pdf"});
  fs::rename(root_ + "/in.pdf", dir_.path() / "out.pdf");
  auto out = inbox_.wait_for(root_ + "/in.pdf");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->kind, EventKind::Rename);
  // A renamed directory keeps being watched under its new name.
  fs::rename(root_ + "/sub", root_ + "/renamed");
  ASSERT_TRUE(inbox_.wait_for(root_ + "/renamed"));
  write_file(root_ + "/renamed/late.pdf", "l");
  ASSERT_TRUE(inbox_.wait_for(root_ + "/renamed/late.pdf"));
}

TEST_F(FsWatch, NewDirectoriesAreWatchedAndScanned) {
  fs::create_directories(root_ + "/new/deeper");
  write_file(root_ + "/new/deeper/f.pdf", "f");
  ASSERT_TRUE(inbox_.wait_for(root_ + "/new/deeper/f.pdf"));
  inbox_.settle();
  // The first file could be found by scanning the new folders; this one, written after things
  // settle, needs a live watch on "deeper".
  write_file(root_ + "/new/deeper/g.pdf", "g");
  ASSERT_TRUE(inbox_.wait_for(root_ + "/new/deeper/g.pdf"));
  fs::remove_all(root_ + "/new");
  auto gone = inbox_.wait_for(root_ + "/new");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->kind, EventKind::RemoveFolder);
}

TEST_F(FsWatch, NearestRegisteredFolderGetsTheEvent) {
  Inbox sub;
  // Registered with a trailing slash but removed below without one: both spellings must name the
  // same folder.
  ASSERT_TRUE(watcher_->watch(root_ + "/sub/", sub.handler()));
  write_file(root_ + "/sub/x.pdf", "x");
  ASSERT_TRUE(sub.wait_for(root_ + "/sub/x.pdf"));
  write_file(root_ + "/y.pdf", "y");
  ASSERT_TRUE(inbox_.wait_for(root_ + "/y.pdf"));
  EXPECT_TRUE(sub.settle().empty());
  // Unwatching the inner folder hands its events to the outer one again.
  ASSERT_TRUE(watcher_->unwatch(root_ + "/sub"));
  write_file(root_ + "/sub/z.pdf", "z");
  ASSERT_TRUE(inbox_.wait_for(root_ + "/sub/z.pdf"));
  EXPECT_FALSE(watcher_->unwatch(root_ + "/sub"));
}

TEST_F(FsWatch, UnwatchedFolderIsQuiet) {
  ASSERT_TRUE(watcher_->unwatch(root_));
  write_file(root_ + "/sub/q.pdf", "q");
  EXPECT_TRUE(inbox_.settle().empty());
  EXPECT_FALSE(watcher_->watch(root_ + "/missing", inbox_.handler()));
  write_file(dir_.path() / "plain.txt", "p");
  EXPECT_FALSE(watcher_->watch((dir_.path() / "plain.txt").string(), inbox_.handler()));
}

TEST_F(FsWatch, LostChangesRescanEveryFolder) {
  // The handler holds the watcher's thread while the kernel queue overflows.
  std::mutex gate;
  // Taken before the watch is registered, so the first handler call is sure to block.
  std::unique_lock hold(gate);
  std::string other = fs::canonical(dir_.path()).string() + "/other";
  fs::create_directories(other);
  Inbox other_inbox;
  std::atomic<bool> entered{false};
  ASSERT_TRUE(watcher_->watch(other, [&](Event e) {
    entered = true;
    std::lock_guard wait(gate);
    other_inbox.handler()(std::move(e));
  }));
  write_file(other + "/first.pdf", "1");
  for (int i = 0; i < 1000 && !entered; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(entered);  // the watcher's thread now waits on the gate
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  // Stays in use if the limit file cannot be opened, since a failed stream leaves the variable
  // untouched.
  int limit = 16384;
  limit_file >> limit;
  ASSERT_LT(limit, 200000) << "queue limit too large to overflow in a test";
  // Each distinct name queues at least one event: a limit of 16384 gives 16484 files, more than
  // the queue holds.
  for (int i = 0; i < limit + 100; ++i) std::ofstream(root_ + "/sub/f" + std::to_string(i));
  hold.unlock();
  auto rescan = inbox_.wait_for(root_, 30s);
  ASSERT_TRUE(rescan);
  EXPECT_EQ(rescan->kind, EventKind::Rescan);
  // Nothing overflowed in this folder, yet it must be told to rescan too; the event for first.pdf
  // is skipped on the way.
  ASSERT_TRUE(other_inbox.wait_for(other, 30s));
}

}  // namespace

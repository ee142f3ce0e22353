/*
 * Checks that the wrapper passes on an inner stream's items unchanged, errors included, and then
 * its end. A list-backed stream feeds the wrapper, a coroutine on a local io_context drains it,
 * and the assertions run once io.run() has returned.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "protocol/model.hpp"

using namespace protocol::model::result;

namespace {

class ListStream : public ChunkStream {
 public:
  explicit ListStream(std::vector<StreamItem> items) : items_(std::move(items)) {}
  boost::asio::awaitable<std::optional<StreamItem>> next() override {
    if (at_ == items_.size()) co_return std::nullopt;
    co_return items_[at_++];
  }

 private:
  std::vector<StreamItem> items_;
  std::size_t at_ = 0;
};

}  // namespace

TEST(SyncStreamWrapper, YieldsTheInnerItemsInOrderAndEnds) {
  // The error sits in the middle to show that a failed item doesn't end the stream; an empty
  // optional does.
  std::vector<StreamItem> items = {nlohmann::json{{"n", 1}}, tl::unexpected(ChatError{"broken"}),
                                   nlohmann::json{{"n", 2}}};
  SyncStreamWrapper wrapper(std::make_unique<ListStream>(items));
  std::vector<StreamItem> seen;
  bool ended = false;
  boost::asio::io_context io;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        while (auto item = co_await wrapper.next()) seen.push_back(std::move(*item));
        // detached discards an exception from the coroutine, so this flag is what shows the loop
        // finished.
        ended = true;
      },
      boost::asio::detached);
  io.run();
  EXPECT_TRUE(ended);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(*seen[0], (nlohmann::json{{"n", 1}}));
  EXPECT_EQ(seen[1].error().message, "broken");
  EXPECT_EQ(*seen[2], (nlohmann::json{{"n", 2}}));
}

// The process-wide client follows the configured address and key: the program's own
// vector server can move to another port as it starts, after parts of the program have
// used the client.
#include <gtest/gtest.h>

#include "conf/config.hpp"
#include "test_support/config_env.hpp"
#include "test_support/vector_server.hpp"

namespace vector_db {
namespace {

using test_support::VectorServer;

void configure(const VectorServer& server) {
  conf::update_config([&](conf::Config& c) {
    c.qdrant_url = server.url();
    c.qdrant_api_key = server.api_key().value_or("");
  });
}

TEST(ProcessClient, FollowsTheConfiguredAddressAndKey) {
  test_support::fill_config_environment();
  VectorServer first("first key");
  VectorServer moved("moved key");
  const auto name = test_support::unique_collection("followed");
  ASSERT_TRUE(moved.client().create_collection(name, 4, qdrant::Dot));

  std::weak_ptr<const QdrantVectorDB> first_client;
  {
    configure(first);
    auto on_first = qdrant_instance();
    ASSERT_TRUE(on_first) << on_first.error().text();
    auto seen = (*on_first)->collection_exists(name);
    ASSERT_TRUE(seen) << seen.error().text();
    EXPECT_FALSE(*seen);
    auto same = qdrant_instance();
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, *on_first);  // made once while the address stays
    first_client = *on_first;
  }

  configure(moved);
  auto on_moved = qdrant_instance();
  ASSERT_TRUE(on_moved) << on_moved.error().text();
  auto seen = (*on_moved)->collection_exists(name);
  ASSERT_TRUE(seen) << seen.error().text();  // with the moved server's key
  EXPECT_TRUE(*seen);
  // Only the current address's client is kept: the one it replaced has ended.
  EXPECT_TRUE(first_client.expired());

  configure(first);
  auto again = qdrant_instance();
  ASSERT_TRUE(again);
  seen = (*again)->collection_exists(name);
  ASSERT_TRUE(seen) << seen.error().text();  // back on the first server, with its key
  EXPECT_FALSE(*seen);
  EXPECT_TRUE((*on_moved)->collection_exists(name).value_or(false));  // a holder's client still works
}

}  // namespace
}  // namespace vector_db

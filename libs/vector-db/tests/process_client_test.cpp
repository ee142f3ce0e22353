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

  configure(first);
  auto on_first = qdrant_instance();
  ASSERT_TRUE(on_first) << on_first.error().text();
  auto seen = (*on_first)->collection_exists(name);
  ASSERT_TRUE(seen) << seen.error().text();
  EXPECT_FALSE(*seen);

  configure(moved);
  auto on_moved = qdrant_instance();
  ASSERT_TRUE(on_moved) << on_moved.error().text();
  seen = (*on_moved)->collection_exists(name);
  ASSERT_TRUE(seen) << seen.error().text();  // with the moved server's key
  EXPECT_TRUE(*seen);

  configure(first);
  auto again = qdrant_instance();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *on_first);  // made once, kept
}

}  // namespace
}  // namespace vector_db

/*
 * Runs PgCluster against a real PostgreSQL server: an own instance must answer on loopback and
 * remove its data folder when destroyed, while the shared one stays a single object.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "test_support/pg_cluster.hpp"

TEST(PgCluster, AnswersAndLeavesNothingBehind) {
  // Declared outside the block so the path outlives the cluster, whose destructor must run before
  // the last check.
  std::filesystem::path data;
  {
    test_support::PgCluster cluster;
    data = cluster.data_dir();
    EXPECT_EQ(cluster.query_one("SELECT 1"), "1");
    EXPECT_EQ(cluster.query_one("SHOW listen_addresses"), "127.0.0.1");
    const auto url = cluster.create_database();
    EXPECT_NE(url.find("127.0.0.1:" + std::to_string(cluster.port())), std::string::npos);
    // The text after the URL's last slash is the new database's name.
    EXPECT_EQ(cluster.query_one("SELECT count(*) FROM pg_extension WHERE extname = 'plpgsql'",
                                url.substr(url.rfind('/') + 1)),
              "1");
    EXPECT_TRUE(std::filesystem::exists(data / "postmaster.pid"));
  }
  EXPECT_FALSE(std::filesystem::exists(data));
}

TEST(PgCluster, SharedInstanceIsReused) {
  auto& a = test_support::PgCluster::shared();
  auto& b = test_support::PgCluster::shared();
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.query_one("SELECT 2"), "2");
  EXPECT_THROW(a.create_database("bad;name"), std::invalid_argument);
}

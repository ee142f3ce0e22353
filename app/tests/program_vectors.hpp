#pragma once
// The vector server of a running program as a test reaches it from outside, where its
// config in the data folder says it listens. Compiled once (program_vectors.cpp): the
// protocol's generated headers behind the client are the heaviest a test could include.
#include <cstdint>
#include <optional>
#include <string>

namespace program_test {

struct Home;

std::uint16_t vector_http_port(const Home& home);

std::string vector_grpc_address(const Home& home);

// Points of the program's chunk collection whose integer `key` is `value`; nullopt when
// the vector server does not answer.
std::optional<std::uint64_t> vector_points(const Home& home, const std::string& key, std::int64_t value);

// The sparse model the program's chunk collection records ("" when it records none or
// the vector server does not answer).
std::string collection_sparse_model(const Home& home);

}  // namespace program_test

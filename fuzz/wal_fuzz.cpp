// The vector server's write-ahead log reader: any bytes give the records before the
// first damage (each parsed as its request) or an error naming the offset.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "collections.pb.h"
#include "points.pb.h"
#include "vector_server/wal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto scanned = vector_server::scan_wal(bytes, "fuzz.wal", [](vector_server::RecordType type, std::string_view body) {
    qdrant::UpsertPoints upsert;
    qdrant::CreateCollection create;
    google::protobuf::Message& m = type == vector_server::RecordType::create_collection
                                       ? static_cast<google::protobuf::Message&>(create)
                                       : static_cast<google::protobuf::Message&>(upsert);
    (void)m.ParseFromArray(body.data(), static_cast<int>(body.size()));
  });
  if (scanned && scanned->good > size) __builtin_trap();
  return 0;
}

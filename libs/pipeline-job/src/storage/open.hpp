#pragma once
// Opening of the two storages; the error is the complete text the opener stops on.
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "pipeline_job/storage.hpp"

namespace pipeline_job::storage {

tl::expected<std::shared_ptr<Backend>, std::string> open_postgres(const std::string& url);
tl::expected<std::shared_ptr<Backend>, std::string> open_redis(const std::string& url);

}  // namespace pipeline_job::storage

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "velmora_lib/lifecycle_steps.hpp"

namespace velmora_lib::utils {

void upgrade_rlimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    std::printf("getrlimit error: %s\n", std::strerror(errno));
    std::printf("will not increase the file desc limit\n");
    return;
  }
  std::printf("Old limit: soft=%llu, hard=%llu\n", static_cast<unsigned long long>(limit.rlim_cur),
              static_cast<unsigned long long>(limit.rlim_max));
  // The whole hard limit: a flood of connections must not run the program out of
  // descriptors sooner than it has to. Never lower than it was.
  limit.rlim_cur = std::max(limit.rlim_cur, limit.rlim_max);
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    std::fprintf(stderr, "setrlimit failed: %s\n", std::strerror(errno));
  } else {
    std::printf("Set new soft limit to %llu\n", static_cast<unsigned long long>(limit.rlim_cur));
  }
}

void keep_new_files_private() { ::umask(077); }

}  // namespace velmora_lib::utils

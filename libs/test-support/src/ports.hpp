#pragma once

namespace test_support {

// A loopback TCP port that was free a moment ago.
int free_loopback_port();

}  // namespace test_support

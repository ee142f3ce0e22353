#include "pdf/stream_reading.hpp"

#include <algorithm>

#include <Object.h>
#include <Stream.h>

namespace libfendrel::pdf {

std::size_t read_through(Stream& str, std::size_t limit, std::vector<char>* kept, std::size_t keep_limit) {
    str.reset();
    unsigned char buffer[16384];
    std::size_t read = 0;
    while (read < limit) {
        const int n = str.doGetChars(static_cast<int>(std::min<std::size_t>(limit - read, sizeof buffer)), buffer);
        if (n <= 0) break;
        read += static_cast<std::size_t>(n);
        if (kept && read <= keep_limit) {
            kept->insert(kept->end(), buffer, buffer + n);
        } else if (kept && !kept->empty()) {
            std::vector<char>().swap(*kept);
        }
    }
    str.close();
    return read;
}

}  // namespace libfendrel::pdf

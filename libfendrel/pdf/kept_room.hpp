#pragma once
// Room of lists kept between pages and parses. A page's glyph records and its content
// inflated ahead each fill up to a megabyte, which the allocator gives back to the
// system once the page is read, and the next page (on this parse's threads or, since a
// parse's threads end with it, the next parse's) faulted the same memory in again, a
// fault for every 4 KiB. Shared by all threads: a parse's threads are new to it.

#include <cstddef>
#include <mutex>
#include <vector>

namespace libfendrel::pdf {

template <class T>
class KeptRoom {
public:
    // At most `lists` lists are kept, each with room for no more than `list_bytes`, and
    // for no more than `bytes` together.
    KeptRoom(std::size_t lists, std::size_t list_bytes, std::size_t bytes)
        : max_lists_(lists), max_list_bytes_(list_bytes), max_bytes_(bytes) {}

    // An empty list with the room a list had before, or with none.
    std::vector<T> take() {
        const std::lock_guard lock(mutex_);
        if (lists_.empty()) return {};
        std::vector<T> list = std::move(lists_.back());
        lists_.pop_back();
        kept_ -= list.capacity() * sizeof(T);
        return list;
    }

    // Keeps `list`'s room, its items cleared, while the bounds allow; else it is freed.
    void give(std::vector<T>&& list) {
        const std::size_t size = list.capacity() * sizeof(T);
        if (size == 0 || size > max_list_bytes_) return;
        list.clear();  // outside the lock: an item may own memory
        const std::lock_guard lock(mutex_);
        if (lists_.size() >= max_lists_ || kept_ + size > max_bytes_) return;
        kept_ += size;
        lists_.push_back(std::move(list));
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<T>> lists_;
    std::size_t kept_ = 0;
    const std::size_t max_lists_, max_list_bytes_, max_bytes_;
};

}  // namespace libfendrel::pdf

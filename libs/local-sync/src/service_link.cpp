#include "local_sync/service_link.hpp"

namespace local_sync {

void ServiceLink::attach(std::weak_ptr<LocalSync> service) {
  const std::lock_guard lock(mutex_);
  service_ = std::move(service);
}

boost::asio::awaitable<void> ServiceLink::add_folder(FolderBase base) const {
  std::shared_ptr<LocalSync> service;
  {
    const std::lock_guard lock(mutex_);
    service = service_.lock();
  }
  if (!service) co_return;
  // The call is made outside the co_await: g++ 12 may destroy its temporaries twice.
  auto adding = service->add_folder(std::move(base));
  co_await std::move(adding);
}

}  // namespace local_sync

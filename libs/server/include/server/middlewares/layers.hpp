#pragma once
// Small layers without logic of their own: the body-size limit that the body readers
// enforce, and typed values attached to every request.
#include <cstdint>
#include <utility>

#include "server/http.hpp"

namespace server::middlewares {

// Body readers refuse bodies larger than `bytes` with 413.
inline Middleware body_limit_layer(std::size_t bytes) {
  return [bytes](RequestContext& ctx, const Handler& next) {
    ctx.body_limit = bytes;
    return next(ctx);
  };
}

// Attaches a copy of `value` to every request as a typed extension.
template <class T>
Middleware extension_layer(T value) {
  return [value = std::move(value)](RequestContext& ctx, const Handler& next) {
    ctx.extensions.insert(value);
    return next(ctx);
  };
}

}  // namespace server::middlewares

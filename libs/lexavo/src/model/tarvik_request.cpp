/*
 * Builds the request body for recognition tasks and reads the server's answer back into items.
 * tasks_json passes each crop through prepare_image, which puts it on a white square of fixed
 * side, then encodes it as PNG and base64 next to the prompt for its kind. tarvik_items_from_value
 * goes the other way and finds the kind from the prompt key that the result object carries, so
 * task_prompt and that key list must agree.
 */
#include <cmath>
#include <limits>

#include "lexavo/model/tarvik.hpp"
#include "tracing/tracing.hpp"
#include "utils/strict_json_members.hpp"

namespace lexavo::model::tarvik {
namespace {

constexpr std::string_view kRequestTarget = "lexavo::model::tarvik::request";
constexpr std::string_view kResponseTarget = "tarvik";
namespace sj = utils::strict_json;

// Compact JSON of any value, strings quoted.
std::string stringify_json(const sj::Value& value) {
  return value.to_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Rounded half away from zero, at least 1, saturated to 32 bits.
std::uint32_t fitted_side(float side) {
  const float r = std::round(side);
  // Written as a negation so that NaN also gives 1.
  if (!(r >= 1.0F)) return 1;
  // As a float this constant is 2^32, so anything below it fits the cast.
  if (r >= 4294967295.0F) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

}  // namespace

std::string_view task_prompt(TarvikTaskKind kind) {
  switch (kind) {
    case TarvikTaskKind::Formula: return "<MER>";
    case TarvikTaskKind::Text: return "<OCR>";
    case TarvikTaskKind::Table: return "<TR>";
  }
  return "<OCR>";
}

tl::expected<imaging::Image, std::string> prepare_image(const imaging::Image& crop) {
  const imaging::Image rgba = imaging::to_rgba(crop);
  const float side = static_cast<float>(kTarvikImageSide);
  const float sx = side / static_cast<float>(rgba.width), sy = side / static_cast<float>(rgba.height);
  // A quotient that is not a number takes no part in the minimum.
  float scale = std::isnan(sx) ? sy : std::isnan(sy) ? sx : std::min(sx, sy);
  // Crops are shrunk, never enlarged. One twice as wide as the side and exactly as high gets scale
  // 0.5, so it fills the width, takes half the height and starts a quarter of the side down.
  scale = std::min(scale, 1.0F);
  const std::uint32_t w = fitted_side(static_cast<float>(rgba.width) * scale);
  const std::uint32_t h = fitted_side(static_cast<float>(rgba.height) * scale);
  imaging::Image resized;
  if (w == rgba.width && h == rgba.height) {
    resized = rgba;
  } else {
    auto r = imaging::resize_lanczos3(rgba, w, h, true);
    if (!r) return tl::make_unexpected(r.error());
    resized = std::move(*r);
  }
  // The blend below reads four bytes a pixel from this buffer without further checks.
  if (resized.channels != 4 || resized.pixels.size() < static_cast<std::size_t>(w) * h * 4)
    return tl::make_unexpected(std::string("the resampled pixels do not form an RGBA image"));
  imaging::Image canvas = imaging::Image::filled(kTarvikImageSide, kTarvikImageSide, 3, 255);
  const std::uint32_t x0 = (kTarvikImageSide - std::min(w, kTarvikImageSide)) / 2;
  const std::uint32_t y0 = (kTarvikImageSide - std::min(h, kTarvikImageSide)) / 2;
  for (std::uint32_t y = 0; y < h && y0 + y < kTarvikImageSide; ++y) {
    for (std::uint32_t x = 0; x < w && x0 + x < kTarvikImageSide; ++x) {
      const std::uint8_t* p = resized.pixels.data() + resized.index(x, y);
      std::uint8_t* q = canvas.pixels.data() + canvas.index(x0 + x, y0 + y);
      // Blends over white in integers: black at alpha 128 gives 127 * 255 / 255 = 127, and alpha 0
      // gives 255.
      const unsigned a = p[3];
      for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>((p[c] * a + (255 - a) * 255) / 255);
    }
  }
  return canvas;
}

tl::expected<nlohmann::json, std::string> tasks_json(const std::vector<TarvikTask>& tasks) {
  auto body = nlohmann::json::array();
  for (const auto& task : tasks) {
    auto image = prepare_image(task.image);
    tl::expected<std::string, std::string> encoded =
        image ? imaging::encode_png(*image)
              : tl::expected<std::string, std::string>(tl::make_unexpected(image.error()));
    // One crop that fails to encode fails the whole body; no partial list is returned.
    if (!encoded) {
      TRACE_ERROR(kRequestTarget, "tarvik encode error: {}", encoded.error());
      return tl::make_unexpected("tarvik encode error: " + encoded.error());
    }
    body.push_back({{"image_base64", imaging::base64_encode(*encoded)},
                    {"image_height", kTarvikImageSide},
                    {"image_width", kTarvikImageSide},
                    {"task_prompt", std::string(task_prompt(task.kind))},
                    {"text_input", nullptr}});
  }
  return body;
}

std::string stringify(const sj::Value& value) {
  // A string comes back bare, without JSON quotes; other values come back as compact JSON.
  if (const auto* text = value.as_string()) return *text;
  return value.to_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<TarvikItem> tarvik_items_from_value(const sj::Value& value) {
  std::vector<TarvikItem> items;
  const auto* elements = value.as_array();
  if (elements == nullptr) {
    TRACE_ERROR(kResponseTarget, "Expected array of result objects, got: {}", stringify_json(value));
    return items;
  }
  for (std::size_t k = 0; k < elements->size(); ++k) {
    const auto& element = (*elements)[k];
    auto members = sj::Members::of(element, "TarvikResult");
    if (!members) {
      TRACE_ERROR(kResponseTarget, "Item {} is not an object: {}", k, stringify_json(element));
      // Skipped entries leave no gap, so positions in the result need not match those in the
      // answer.
      continue;
    }
    std::optional<TarvikItem> item;
    std::optional<std::string> refused;
    // Checked in this order, so an object with both <MER> and <OCR> becomes a formula.
    for (auto [key, kind] : {std::pair{"<MER>", TarvikItem::Kind::Formula}, std::pair{"<TR>", TarvikItem::Kind::Table},
                             std::pair{"<OCR>", TarvikItem::Kind::Text}}) {
      auto found = members->optional(key);
      if (!found) {
        // A refused key drops the item even if a later key would be readable.
        refused = std::move(found.error());
        break;
      }
      if (*found == nullptr) continue;
      item = TarvikItem{kind, stringify(**found)};
      break;
    }
    if (refused) {
      TRACE_ERROR(kResponseTarget, "Item {}: {}", k, *refused);
    } else if (!item) {
      TRACE_ERROR(kResponseTarget, "Item {} has no known task key (<MER>, <TR>, <OCR>)", k);
    } else {
      items.push_back(std::move(*item));
    }
  }
  return items;
}

}  // namespace lexavo::model::tarvik

#pragma once
// A screenshot of a virtual display, read back as pixels so a test can check what the
// screen shows: the display is captured as binary PPM (ImageMagick's `import`), and a
// PNG copy is kept beside it for people.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace window_test {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool near(const Rgb& o, int tolerance) const {
    return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance && std::abs(b - o.b) <= tolerance;
  }
};

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

class ScreenPicture {
 public:
  // Captures the whole screen of `display` into `png` (and a PPM next to it); nothing
  // when the capture or the read fails.
  static std::optional<ScreenPicture> capture(const std::string& display, const std::filesystem::path& png) {
    const auto ppm = std::filesystem::path(png).replace_extension(".ppm");
    const std::string grab = "DISPLAY=" + display + " import -window root -depth 8 ppm:'" + ppm.string() + "'";
    if (std::system(grab.c_str()) != 0) return std::nullopt;
    const std::string copy = "convert '" + ppm.string() + "' '" + png.string() + "'";
    if (std::system(copy.c_str()) != 0) return std::nullopt;
    return read_ppm(ppm);
  }

  int width() const { return width_; }
  int height() const { return height_; }
  Rgb at(int x, int y) const {
    const auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 3;
    return {pixels_[i], pixels_[i + 1], pixels_[i + 2]};
  }
  // How many pixels inside `box` (clipped to the picture) are within `tolerance` of `colour`.
  int count(const Box& box, const Rgb& colour, int tolerance) const {
    int n = 0;
    for (int y = std::max(box.y, 0); y < std::min(box.y + box.height, height_); ++y)
      for (int x = std::max(box.x, 0); x < std::min(box.x + box.width, width_); ++x)
        if (at(x, y).near(colour, tolerance)) ++n;
    return n;
  }

 private:
  // Binary PPM with a maximum value of 255: "P6", width, height, 255, then RGB bytes.
  static std::optional<ScreenPicture> read_ppm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int max = 0;
    ScreenPicture p;
    in >> magic;
    const auto skip_comments = [&] {
      while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
    };
    skip_comments();
    in >> p.width_;
    skip_comments();
    in >> p.height_;
    skip_comments();
    in >> max;
    if (!in || magic != "P6" || max != 255 || p.width_ <= 0 || p.height_ <= 0) return std::nullopt;
    in.get();  // the one blank after the header
    std::vector<unsigned char> raw(static_cast<std::size_t>(p.width_) * static_cast<std::size_t>(p.height_) * 3);
    if (!in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()))) return std::nullopt;
    p.pixels_.assign(raw.begin(), raw.end());
    return p;
  }

  int width_ = 0, height_ = 0;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace window_test

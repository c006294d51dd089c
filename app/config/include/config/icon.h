#pragma once
// The default window icon, compiled in from the bundle icon "icons/32x32.png".
#include <cstdint>

namespace config {

// 8-bit RGBA rows without padding; the bytes live in constant storage and are borrowed, never copied.
struct Image {
  const std::uint8_t* rgba;
  int width, height;
};

// 32 x 32 pixels, 4,096 bytes.
Image default_window_icon();

}  // namespace config

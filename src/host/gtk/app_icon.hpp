#pragma once
#include <cstdint>

namespace host {

inline constexpr int APP_ICON_SIZE = 32;
// 32 x 32 pixels, RGBA, rows top to bottom (generated from icons/app_icon_32.rgba).
extern const std::uint8_t APP_ICON_RGBA[APP_ICON_SIZE * APP_ICON_SIZE * 4];

}  // namespace host

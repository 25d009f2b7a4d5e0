// The CC-switch package of the Linux build: the x86-64 AppImage.
#include "installer/ccswitch_download.hpp"

namespace installer {

bool package_suits_this_system(std::string_view name) {
  return name.ends_with(".AppImage") &&
         (name.find("x86_64") != std::string_view::npos || name.find("amd64") != std::string_view::npos);
}

std::string fallback_asset_name() {
  return std::string("CC-Switch-") + CCSWITCH_FALLBACK_VERSION + "-Linux-x86_64.AppImage";
}

std::string download_file_name(std::string_view) { return "cc-switch.AppImage"; }

}  // namespace installer

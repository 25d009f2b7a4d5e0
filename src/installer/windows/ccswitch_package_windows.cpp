// The CC-switch package of the Windows build: the .msi installer (rules in windows_package.cpp).
#include "installer/ccswitch_download.hpp"
#include "installer/windows_package.hpp"

namespace installer {

bool package_suits_this_system(std::string_view name) { return windows_package_suits(name); }

std::string fallback_asset_name() { return windows_fallback_asset_name(CCSWITCH_FALLBACK_VERSION); }

std::string download_file_name(std::string_view asset_name) { return std::string(asset_name); }

}  // namespace installer

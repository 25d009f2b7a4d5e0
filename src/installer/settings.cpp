/*
 * Fills a Settings value from the constants fixed at build time, copying the texts into strings of
 * its own; the bundle file is asked for by a call at run time.
 */
#include "build_settings.hpp"
#include "installer/bundled_package.hpp"
#include "installer/installer.hpp"

namespace installer {

Settings Settings::from_build() {
  Settings s;
  s.api_endpoint = std::string(build_settings::DEFAULT_API_ENDPOINT);
  s.github_api_base = std::string(build_settings::GITHUB_API_BASE);
  s.github_web_base = std::string(build_settings::GITHUB_WEB_BASE);
  s.ccswitch_repo = std::string(build_settings::CCSWITCH_REPO);
  // The count comes from the destination, so GITHUB_MIRRORS needs at least as many entries as
  // `mirrors`.
  for (std::size_t i = 0; i < s.mirrors.size(); ++i) s.mirrors[i] = std::string(build_settings::GITHUB_MIRRORS[i]);
  s.fallback_sha256 = std::string(build_settings::CCSWITCH_FALLBACK_SHA256);
  s.package_cap = build_settings::CCSWITCH_MAX_PACKAGE_BYTES;
  s.store_web_host = std::string(build_settings::STORE_WEB_HOST);
  s.provider_homepage = std::string(build_settings::PROVIDER_HOMEPAGE);
  s.bundle_file = bundle_file_of_this_program();
  return s;
}

}  // namespace installer

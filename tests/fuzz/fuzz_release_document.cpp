// Release documents as a server may send them: the chosen asset is always one that suits this
// system, lies at GitHub's own download address for the repository, and carries a valid digest;
// a document over the cap is refused before it is parsed.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "installer/ccswitch_download.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const installer::Settings settings = [] {
    installer::Settings s = installer::Settings::from_build();
    s.github_web_base = "https://github.com";
    s.ccswitch_repo = "owner/cc-switch";
    return s;
  }();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = installer::parse_release_document(text);
  if (!document) {
    if (!document.error().message.starts_with("解析响应失败: ")) std::abort();
    return 0;
  }
  auto asset = installer::asset_from_release(settings, *document);
  if (!asset) return 0;
  const std::string prefix = "https://github.com/owner/cc-switch/releases/download/";
  if (!asset->url.starts_with(prefix) || !asset->url.ends_with("/" + asset->name)) std::abort();
  const std::string tag = asset->url.substr(prefix.size(), asset->url.size() - prefix.size() - asset->name.size() - 1);
  if (tag.empty() || tag == "." || tag == ".." || tag.find_first_of("/?#%\\@:") != std::string::npos) std::abort();
  if (asset->name.find_first_of("/?#%\\@:") != std::string::npos) std::abort();
  if (!installer::is_pinned_download_url(settings, asset->url, asset->name)) std::abort();
  if (asset->sha256.size() != 64) std::abort();
  for (char c : asset->sha256)
    if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) std::abort();
  // The chosen asset is the first suitable one, as pick_asset sees it.
  auto picked = installer::pick_asset((*document)["assets"]);
  if (!picked || picked->name != asset->name || picked->url != asset->url) std::abort();
  return 0;
}

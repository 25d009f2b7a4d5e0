#include "host/core/page_assets.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "common/text.hpp"

namespace host {

namespace {

const EmbeddedFile* exact(AssetTable table, std::string_view path) {
  auto it = std::find_if(table.begin(), table.end(), [&](const EmbeddedFile& f) { return f.path == path; });
  return it == table.end() ? nullptr : &*it;
}

}  // namespace

const EmbeddedFile* find_page_file(AssetTable table, std::string_view path) {
  // Gives the path one form before the lookup: "about/" becomes "/about", then "/about.html" and
  // "/about/index.html" are tried. The size check below keeps "/" from becoming empty.
  std::string wanted = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  while (wanted.size() > 1 && wanted.ends_with('/')) wanted.pop_back();
  if (wanted == "/") return exact(table, "/index.html");
  for (const std::string& candidate : {wanted, wanted + ".html", wanted + "/index.html"})
    if (const EmbeddedFile* file = exact(table, candidate)) return file;
  return exact(table, "/index.html");
}

// Pass the path of the file that was found, not of the request: "/" has no extension and would
// give application/octet-stream.
std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> TYPES = {{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  // The dot is sought in the last segment only, so "/v1.2/readme" has no extension, while
  // "/app.min.JS" gives ".js".
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string ext = ascii_lower(name.substr(dot));
  for (const auto& [suffix, type] : TYPES)
    if (ext == suffix) return type;
  return "application/octet-stream";
}

PageAnswer PageFiles::answer(std::string_view path) {
  const EmbeddedFile* file = find_page_file(table_, path);
  if (file == nullptr) return {404, "Not Found", {}, {}, std::string(path) + " is not part of the page"};
  auto cached = served_.find(file->path);
  if (cached == served_.end()) {
    auto bytes = decompress(*file);
    if (!bytes) return {500, "Internal Server Error", {}, {}, bytes.error().message};
    cached = served_.emplace(std::string(file->path), std::move(*bytes)).first;
  }
  return {200, "OK", content_type_for(file->path), cached->second, {}};
}

std::string page_path(std::string_view origin, std::string_view url) {
  std::string_view path = url.substr(std::min(origin.size(), url.size()));
  path = path.substr(0, path.find_first_of("?#"));
  return path.empty() ? "/" : std::string(path);
}

}  // namespace host

/*
 * Looks up the latest CC-switch release, downloads the package for this system and hands it to the
 * placement step. The lookup asks the GitHub API first and then the mirrors, and turns the release
 * document into a name, an address, a digest and perhaps a size. These feed a race between the
 * mirrors and the direct address. When the lookup fails, the release carried in the program is
 * placed if it is usable, otherwise the fixed fallback version is downloaded. When the download of
 * a looked-up release fails, the carried release is the last resort.
 */
#include "installer/ccswitch_download.hpp"

#include <algorithm>
#include <string_view>

#include "build_settings.hpp"
#include "common/text.hpp"
#include "installer/bundled_package.hpp"
#include "installer/ccswitch_placement.hpp"
#include "installer/source_race.hpp"

namespace installer {
namespace {

constexpr Step STEP = Step::ccswitch;
constexpr StepStatus RUNNING = StepStatus::running;

// Both letter cases pass, so a caller that compares digests as text has to lower-case them first.
bool is_sha256_hex(std::string_view s) { return s.size() == 64 && std::ranges::all_of(s, is_ascii_hex_digit); }

// The first suitable entry in the document's order wins. Entries that are no object, or lack a
// string name or address, are skipped instead of failing the whole list. A returned index
// therefore guarantees that both fields exist and are strings, and the callers read them without
// further checks.
std::optional<std::size_t> pick_asset_index(const nlohmann::json& assets) {
  if (!assets.is_array()) return std::nullopt;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const auto& a = assets[i];
    if (!a.is_object()) continue;
    auto name = a.find("name");
    auto url = a.find("browser_download_url");
    if (name == a.end() || url == a.end() || !name->is_string() || !url->is_string()) continue;
    if (package_suits_this_system(name->get<std::string>())) return i;
  }
  return std::nullopt;
}

// GitHub publishes "sha256:<hex>" in each asset's `digest` field.
std::optional<std::string> published_sha256(const nlohmann::json& asset) {
  auto d = asset.find("digest");
  if (d == asset.end() || !d->is_string()) return std::nullopt;
  const std::string& text = d->get_ref<const std::string&>();
  constexpr std::string_view prefix = "sha256:";
  // The prefix is tested first, because cutting it from a shorter text would throw. Exactly 64 hex
  // digits must remain, so a valid field has 7 + 64 = 71 characters; a digest of another algorithm
  // counts as none.
  if (!text.starts_with(prefix) || !is_sha256_hex(std::string_view(text).substr(prefix.size()))) return std::nullopt;
  return ascii_lower(text.substr(prefix.size()));
}

// GitHub publishes each asset's size in bytes.
std::optional<std::uint64_t> published_size(const nlohmann::json& asset) {
  auto size = asset.find("size");
  // The JSON parser stores a non-negative integer as unsigned, so a negative, fractional or quoted
  // size counts as not given. That is no error: the download then keeps only its upper limit.
  if (size == asset.end() || !size->is_number_unsigned()) return std::nullopt;
  return size->get<std::uint64_t>();
}

// A tag or asset name that is one plain path segment: nothing that a URL or a path reads specially.
bool is_plain_segment(std::string_view s) {
  // Both dot names consist of allowed characters, so the test below would let them through.
  if (s.empty() || s == "." || s == "..") return false;
  return std::ranges::all_of(
      s, [](char c) { return is_ascii_alnum(c) || c == '.' || c == '-' || c == '_' || c == '+' || c == '~'; });
}

// One lookup source: the release document, read up to RELEASE_DOCUMENT_CAP and parsed, or the
// source's failure as the lookup records it.
Result<nlohmann::json> fetch_release_document(const Settings& settings, const HttpClient& client,
                                              const std::string& source) {
  HttpRequest request{source,
                      {{"User-Agent", "cc-switch-installer"}, {"Accept", "application/vnd.github+json"}},
                      settings.lookup_timeout};
  auto text = client.get_text(request, RELEASE_DOCUMENT_CAP);
  // A failure while sending keeps its own message; one at another stage is worded as a failure to
  // parse the answer.
  if (!text)
    return fail(text.error().stage == FailureStage::send ? text.error().error.message
                                                         : "解析响应失败: " + text.error().error.message);
  return parse_release_document(*text);
}

}  // namespace

std::optional<PickedAsset> pick_asset(const nlohmann::json& assets) {
  auto i = pick_asset_index(assets);
  if (!i) return std::nullopt;
  return PickedAsset{assets[*i]["name"].get<std::string>(), assets[*i]["browser_download_url"].get<std::string>()};
}

bool is_pinned_download_url(const Settings& settings, std::string_view url, std::string_view name) {
  // The slash after the repository makes the match end on a whole segment, so a repository whose
  // name merely begins with the configured one does not pass.
  const std::string prefix = settings.github_web_base + "/" + settings.ccswitch_repo + "/releases/download/";
  if (!url.starts_with(prefix)) return false;
  const std::string_view rest = url.substr(prefix.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  // For a rest of "v3.16.2/a.AppImage" the tag is "v3.16.2", and what follows the first slash must
  // equal the name. Since the name may hold no slash, question mark or percent sign, neither a
  // deeper path nor a query can follow.
  return is_plain_segment(rest.substr(0, slash)) && is_plain_segment(name) && rest.substr(slash + 1) == name;
}

Result<nlohmann::json> parse_release_document(std::string_view text) {
  if (text.size() > RELEASE_DOCUMENT_CAP) return fail("解析响应失败: " + body_too_long_text(RELEASE_DOCUMENT_CAP));
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("解析响应失败: ") + e.what());
  }
}

Result<ResolvedAsset> asset_from_release(const Settings& settings, const nlohmann::json& document) {
  auto assets = document.is_object() ? document.find("assets") : document.end();
  // The tests run from left to right, so the iterator is dereferenced only for an object that has
  // the key.
  if (!document.is_object() || assets == document.end() || !assets->is_array()) return fail("最新发布缺少 assets 字段");
  auto index = pick_asset_index(*assets);
  if (!index)
    return fail("未找到适配 " + std::string(build_settings::BUILD_OS) + "/" + std::string(build_settings::BUILD_ARCH) +
                " 的 CC-switch 安装包");
  const auto& asset = (*assets)[*index];
  ResolvedAsset resolved{
      asset["name"].get<std::string>(), asset["browser_download_url"].get<std::string>(), {}, published_size(asset)};
  // Only GitHub's own download address for this repository is fetched, through the mirrors or directly.
  if (!is_pinned_download_url(settings, resolved.url, resolved.name))
    return fail("最新发布中 " + resolved.name + " 的下载地址不是 GitHub 官方发布地址");
  auto digest = published_sha256(asset);
  // A package is never installed unchecked: without a digest the built-in release is used.
  if (!digest) return fail("最新发布未提供 " + resolved.name + " 的 SHA-256 摘要");
  resolved.sha256 = *digest;
  return resolved;
}

Result<ResolvedAsset> resolve_ccswitch_asset(const Settings& settings, const HttpClient& client) {
  const std::string lookup = settings.github_api_base + "/repos/" + settings.ccswitch_repo + "/releases/latest";
  // Element 0 is the API itself; a mirror's entry is its prefix put directly before the full API
  // address.
  std::vector<std::string> sources{lookup};
  for (const auto& m : settings.mirrors) sources.push_back(m + lookup);

  std::optional<nlohmann::json> document;
  std::size_t answered = 0;
  std::string last_error;
  // After the break `answered` is the index of the source that gave the document, which later
  // tells the API (0) from a mirror. Only a failed fetch or parse moves on to the next source: a
  // document that parses ends this search even when it holds no suitable asset.
  for (; answered < sources.size(); ++answered) {
    auto fetched = fetch_release_document(settings, client, sources[answered]);
    if (fetched) {
      document = std::move(*fetched);
      break;
    }
    last_error = fetched.error().message;
  }
  if (!document) return fail("访问 GitHub API 失败: " + last_error);
  auto chosen = asset_from_release(settings, *document);
  // The API host's own word is trusted; a mirror could have written anything into the document.
  if (!chosen || answered == 0) return chosen;

  // A document from a mirror counts only when a second, different mirror returns the same asset.
  const std::string first = host_of(sources[answered]);
  last_error.clear();
  // The next mirror whose document parses decides. With sources 0 to 3, where 0 fails and 1
  // answers, a failure of 2 leaves the decision to 3, but a differing answer from 2 ends the
  // lookup without asking 3. With a single mirror the loop does not run and its document stays
  // unconfirmed.
  for (std::size_t i = answered + 1; i < sources.size(); ++i) {
    auto fetched = fetch_release_document(settings, client, sources[i]);
    if (!fetched) {
      last_error = fetched.error().message;
      continue;
    }
    auto second = asset_from_release(settings, *fetched);
    // Equality covers name, address, digest and size, so a size given by only one of the two
    // documents is a mismatch too.
    if (second && *second == *chosen) return chosen;
    return fail("镜像 " + first + " 与 " + host_of(sources[i]) + " 返回的 " + chosen->name + " 发布信息不一致");
  }
  return fail("镜像 " + first + " 返回的发布信息未得到其他镜像确认" + (last_error.empty() ? "" : "：" + last_error));
}

std::string get_ccswitch_fallback_url(const Settings& settings) {
  return settings.github_web_base + "/" + settings.ccswitch_repo + "/releases/download/" + CCSWITCH_FALLBACK_VERSION +
         "/" + fallback_asset_name();
}

std::vector<std::string> build_download_candidates(const Settings& settings, const std::string& url) {
  std::vector<std::string> out;
  out.reserve(settings.mirrors.size() + 1);
  for (const auto& m : settings.mirrors) out.push_back(m + url);
  // The direct address comes last and does not depend on the settings, so the list is not empty
  // even without mirrors.
  out.push_back(url);
  return out;
}

// For a mirrored address this gives the mirror's host, as the first scheme separator is the
// mirror's. A port stays in the result, and text without a scheme separator comes back unchanged.
std::string host_of(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  std::string rest = url.substr(scheme_end + 3);
  if (auto next = rest.find("://"); next != std::string::npos) rest = rest.substr(0, next);
  return rest.substr(0, rest.find('/'));
}

namespace {

// The built-in release that the program carries, written where a download would have gone: true when
// it is there and checked, false when the program carries none. A damaged one says so in the log
// and counts as none.
bool place_bundled(const RunContext& ctx, const std::filesystem::path& dest) {
  auto unpacked = unpack_bundled_package(ctx.settings, dest);
  if (unpacked) return *unpacked;
  report(ctx.channel, STEP, RUNNING, 0, "安装程序自带的 CC-switch 安装包无法使用（" + unpacked.error().message + "）");
  return false;
}

Result<void> place_package(const RunContext& ctx, const std::filesystem::path& package) {
  // CC-switch is watched for the pause that precedes the first import link anyway.
  StartWatch watch{ctx.settings.first_link_pause, std::nullopt, ctx.settings.desktop_helper_limit};
  auto placed = finalize_ccswitch_install(package, ctx.channel, *ctx.deps.processes, watch);
  // Passed on before the result is looked at, so the time is recorded even when the started
  // program failed.
  ctx.ccswitch_started = watch.started;
  return placed;
}

}  // namespace

Result<void> download_and_install_ccswitch(const RunContext& ctx) {
  Channel& channel = ctx.channel;
  report(channel, STEP, RUNNING, 0, "正在获取 CC-switch 最新版本...");
  std::string url;
  std::string expected;
  std::string asset;
  // The release publishes the package's exact size; for the built-in release only the most it may be.
  PackageSize size{ctx.settings.package_cap, PackageSize::Known::at_most};
  // On Linux the carried release and a download share one file name. They take turns: the carried
  // one is written either before the race is set up or after its fetch has failed.
  const auto bundled_dest = ctx.temp_dir / download_file_name(fallback_asset_name());
  // Keeps the carried release from being unpacked, and a damaged one from being logged, a second
  // time after a failed download.
  bool bundle_tried = false;
  if (auto resolved = resolve_ccswitch_asset(ctx.settings, ctx.client)) {
    report(channel, STEP, RUNNING, 0, "最新版本资源：" + resolved->name);
    url = resolved->url;
    asset = resolved->name;
    expected = resolved->sha256;
    if (resolved->size) size = PackageSize{*resolved->size, PackageSize::Known::exactly};
  } else {
    const std::string fallback =
        "获取最新版失败（" + resolved.error().message + "），回退到内置版本 " + CCSWITCH_FALLBACK_VERSION;
    bundle_tried = true;
    if (place_bundled(ctx, bundled_dest)) {
      report(channel, STEP, RUNNING, 90, fallback + "（安装程序自带，无需下载）");
      return place_package(ctx, bundled_dest);
    }
    url = get_ccswitch_fallback_url(ctx.settings);
    asset = fallback_asset_name();
    // Lower-cased to have the same form as a digest taken from a release document.
    expected = ascii_lower(ctx.settings.fallback_sha256);
    report(channel, STEP, RUNNING, 0, fallback);
  }

  const auto dest = ctx.temp_dir / download_file_name(asset);
  const auto sources = build_download_candidates(ctx.settings, url);
  SourceRace race(ctx.client, dest, channel, STEP, size, ctx.settings.download_low_speed, ctx.settings.download_race);
  if (auto fetched = race.fetch(sources, expected); !fetched) {
    const std::string tried = "CC-switch 下载失败（已尝试 " + std::to_string(sources.size()) + " 个源";
    // If the flag is set, the carried release was already found missing or damaged, and only the
    // download error is left to report.
    if (!bundle_tried && place_bundled(ctx, bundled_dest)) {
      report(channel, STEP, RUNNING, 90,
             tried + "，最后错误：" + fetched.error().message + "），改用安装程序自带的内置版本 " +
                 CCSWITCH_FALLBACK_VERSION);
      return place_package(ctx, bundled_dest);
    }
    return fail(tried + "）。最后错误：" + fetched.error().message);
  }
  return place_package(ctx, dest);
}

}  // namespace installer

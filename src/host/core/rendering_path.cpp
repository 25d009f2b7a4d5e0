#include "host/core/rendering_path.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>

#include "common/text.hpp"

namespace host {

namespace {

// Mesa's software rasterisers.
bool names_software_driver(const std::optional<std::string>& driver) {
  return driver && (ascii_lower(*driver) == "llvmpipe" || ascii_lower(*driver) == "softpipe");
}

// Mesa reads LIBGL_ALWAYS_SOFTWARE as a boolean.
bool is_true(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string v = ascii_lower(*value);
  return v == "1" || v == "true" || v == "yes" || v == "y";
}

// Kernel drivers that offer a render node but no rendering of their own: Mesa falls back to
// software on them.
bool renders_in_hardware(std::string_view driver) {
  static constexpr std::array<std::string_view, 3> VIRTUAL = {"vgem", "vkms", VIRTIO_GPU_WITHOUT_3D};
  return std::ranges::find(VIRTUAL, driver) == VIRTUAL.end();
}

// A virtio device lists its negotiated feature bits as '0'/'1' characters, bit 0 first; bit 0 of a
// GPU is VIRTIO_GPU_F_VIRGL, its 3D. Unreadable features count as 3D (WebKit's default is kept).
bool virtio_offers_3d(const std::filesystem::path& device) {
  std::ifstream features(device / "features");
  char bit0 = '1';
  if (features) features.get(bit0);
  return !features || bit0 == '1';
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

RenderingPath choose_rendering_path(const GraphicsFacts& facts) {
  const bool gpu = std::ranges::any_of(facts.render_node_drivers, renders_in_hardware);
  if (!gpu || is_true(facts.libgl_always_software) || names_software_driver(facts.gallium_driver))
    return RenderingPath::NonComposited;
  return RenderingPath::WebKitDefault;
}

GraphicsFacts read_graphics_facts(const std::filesystem::path& dri_dir, const std::filesystem::path& drm_class_dir) {
  GraphicsFacts facts;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string node = it->path().filename().string();
    if (!node.starts_with("renderD")) continue;
    // The driver's name is the last part of the link /sys/class/drm/renderD*/device/driver; a node
    // whose driver cannot be read counts as a GPU (WebKit's default is then kept).
    std::error_code link_error;
    const auto driver = std::filesystem::read_symlink(drm_class_dir / node / "device" / "driver", link_error);
    std::string name = link_error ? std::string("unknown") : driver.filename().string();
    if (name == "virtio_gpu" && !virtio_offers_3d(drm_class_dir / node / "device")) name = VIRTIO_GPU_WITHOUT_3D;
    facts.render_node_drivers.push_back(std::move(name));
  }
  facts.libgl_always_software = env("LIBGL_ALWAYS_SOFTWARE");
  facts.gallium_driver = env("GALLIUM_DRIVER");
  return facts;
}

}  // namespace host

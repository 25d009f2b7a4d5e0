#pragma once
// Which of WebKit's rendering paths the window uses. WebKit's default composites the page with
// OpenGL; where the machine has no GPU (virtual machines, remote desktops, Xvfb) Mesa runs that
// OpenGL in software (llvmpipe, softpipe) and the first screen waits for its shaders to compile.
// There the non-composited path draws the same page without OpenGL and shows it far sooner.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host {

enum class RenderingPath { WebKitDefault, NonComposited };

// What the machine offers for rendering, as read at start-up.
// A virtio GPU whose host offers no 3D (no virgl): Mesa serves its render node in software.
inline constexpr const char* VIRTIO_GPU_WITHOUT_3D = "virtio_gpu-2d";

struct GraphicsFacts {
  // Kernel drivers of the DRM render nodes (/dev/dri/renderD*), e.g. "i915", "amdgpu", "vgem";
  // a virtio GPU without 3D is VIRTIO_GPU_WITHOUT_3D.
  std::vector<std::string> render_node_drivers;
  // Mesa's own switches to software rendering, as set in the environment (absent: not set).
  std::optional<std::string> libgl_always_software;
  std::optional<std::string> gallium_driver;
};

RenderingPath choose_rendering_path(const GraphicsFacts& facts);

// Reads the facts from `dri_dir` (normally /dev/dri), `drm_class_dir` (normally /sys/class/drm)
// and the environment.
GraphicsFacts read_graphics_facts(const std::filesystem::path& dri_dir = "/dev/dri",
                                  const std::filesystem::path& drm_class_dir = "/sys/class/drm");

}  // namespace host

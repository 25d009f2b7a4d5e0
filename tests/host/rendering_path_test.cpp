/*
 * Checks how a rendering path is chosen from the drivers of the render nodes and two Mesa
 * switches, and how those facts are read from the machine. The table and locale tests hand facts
 * straight to the chooser; the fixture tests lay out a small dri and drm tree in the temp
 * directory, read it back, and pass the result to the same chooser. Environment variables and the
 * locale belong to the whole process, so the tests that set them also put them back.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <string>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/core/rendering_path.hpp"

namespace {

namespace fs = std::filesystem;
using host::GraphicsFacts;
using host::RenderingPath;

TEST(RenderingPath, SoftwareOnlyMachinesTakeTheNonCompositedPath) {
  // The facts are listed as drivers, LIBGL_ALWAYS_SOFTWARE, GALLIUM_DRIVER. One real driver
  // outweighs a virtual one beside it, and an unknown driver counts as a GPU, so doubt leaves
  // WebKit's default in place. A Mesa switch then overrides even a real GPU: i915 with "1" is
  // software, i915 with "0" is not.
  struct Case {
    const char* name;
    GraphicsFacts facts;
    RenderingPath expected;
  };
  const Case cases[] = {
      {"no render node (Xvfb, plain VM)", {}, RenderingPath::NonComposited},
      {"only a virtual render node", {{"vgem"}, {}, {}}, RenderingPath::NonComposited},
      {"vkms and vgem", {{"vkms", "vgem"}, {}, {}}, RenderingPath::NonComposited},
      {"a virtio GPU without 3D", {{host::VIRTIO_GPU_WITHOUT_3D}, {}, {}}, RenderingPath::NonComposited},
      {"a virtio GPU with 3D (virgl)", {{"virtio_gpu"}, {}, {}}, RenderingPath::WebKitDefault},
      {"a GPU", {{"i915"}, {}, {}}, RenderingPath::WebKitDefault},
      {"a GPU beside a virtual node", {{"vgem", "amdgpu"}, {}, {}}, RenderingPath::WebKitDefault},
      {"a node whose driver is unknown", {{"unknown"}, {}, {}}, RenderingPath::WebKitDefault},
      {"GPU but Mesa told to use software", {{"i915"}, "1", {}}, RenderingPath::NonComposited},
      {"LIBGL_ALWAYS_SOFTWARE=true", {{"i915"}, "true", {}}, RenderingPath::NonComposited},
      {"LIBGL_ALWAYS_SOFTWARE=0", {{"i915"}, "0", {}}, RenderingPath::WebKitDefault},
      {"GALLIUM_DRIVER=llvmpipe", {{"nouveau"}, {}, "llvmpipe"}, RenderingPath::NonComposited},
      {"GALLIUM_DRIVER=softpipe", {{"nouveau"}, {}, "softpipe"}, RenderingPath::NonComposited},
      {"GALLIUM_DRIVER=zink", {{"nouveau"}, {}, "zink"}, RenderingPath::WebKitDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::choose_rendering_path(c.facts), c.expected);
  }
}

// GTK sets the user's locale, and in a Turkish one tolower('I') is the dotless i: Mesa's switches
// must still read as the English words they are.
TEST(RenderingPath, MesasSwitchesReadTheSameInATurkishLocale) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("turkish-locale-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string out = (dir / "tr_TR.ISO-8859-9").string();
  // The argument list has to end with a null pointer, which is how the spawned program finds its
  // end.
  const char* argv[] = {"localedef", "-i", "tr_TR", "-f", "ISO-8859-9", out.c_str(), nullptr};
  pid_t pid = 0;
  int status = -1;
  // The locale is compiled on the spot because few machines have it installed. A missing
  // localedef, or one that ends with anything but status 0, skips the test instead of failing it.
  if (::posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0 ||
      ::waitpid(pid, &status, 0) != pid || status != 0)
    GTEST_SKIP() << "localedef cannot build tr_TR here";
  ::setenv("LOCPATH", dir.c_str(), 1);
  // LOCPATH has to be set before this call, since the C library looks there for the compiled
  // locale.
  const bool turkish = std::setlocale(LC_ALL, "tr_TR.ISO-8859-9") != nullptr;
  const bool dotless = std::tolower('I') != 'i';
  // The choice is made while the Turkish locale is active, with a name holding a capital I, and is
  // judged only after the locale is back to "C", so a failed check cannot leave later tests in
  // Turkish.
  const auto path = host::choose_rendering_path({{"nouveau"}, {}, "LLVMPIPE"});
  std::setlocale(LC_ALL, "C");
  ::unsetenv("LOCPATH");
  fs::remove_all(dir);
  ASSERT_TRUE(turkish && dotless) << "the Turkish locale did not take effect";
  EXPECT_EQ(path, RenderingPath::NonComposited);
}

class GraphicsFactsOnDisk : public ::testing::Test {
 protected:
  // Starts from an empty tree and clears both Mesa switches, because the values of the machine
  // running the tests would otherwise reach read(). The virtio test also calls this between its
  // rows.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("rendering-path-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "dri");
    fs::create_directories(root_ / "drm");
    ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
    ::unsetenv("GALLIUM_DRIVER");
  }
  void TearDown() override {
    fs::remove_all(root_);
    ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
    ::unsetenv("GALLIUM_DRIVER");
  }
  // A device node and its sysfs entry, whose driver link names `driver` (none when empty).
  void node(const std::string& name, const std::string& driver) {
    // An ordinary one-byte file takes the place of the device node; the temporary stream closes it
    // at the end of the statement.
    std::ofstream(root_ / "dri" / name).put('\0');
    // The device directory is made even without a driver, so such a node lacks just the link and
    // not its whole entry.
    fs::create_directories(root_ / "drm" / name / "device");
    if (!driver.empty()) {
      fs::create_directories(root_ / "drivers" / driver);
      // The driver's name appears in this tree only as the last part of the link's target.
      fs::create_directory_symlink(root_ / "drivers" / driver, root_ / "drm" / name / "device" / "driver");
    }
  }
  GraphicsFacts read() const { return host::read_graphics_facts(root_ / "dri", root_ / "drm"); }
  fs::path root_;
};

TEST_F(GraphicsFactsOnDisk, RenderNodesAndTheirDriversAreRead) {
  // A card node is not a render node, so simpledrm must be missing from the result.
  node("card0", "simpledrm");
  node("renderD128", "i915");
  node("renderD129", "vgem");
  node("renderD130", "");
  auto facts = read();
  // Directory entries come in no fixed order, so the list is sorted before it is compared.
  std::ranges::sort(facts.render_node_drivers);
  // renderD130 has no driver link and is read as "unknown" rather than left out.
  EXPECT_EQ(facts.render_node_drivers, (std::vector<std::string>{"i915", "unknown", "vgem"}));
  EXPECT_EQ(facts.libgl_always_software, std::nullopt);
  EXPECT_EQ(host::choose_rendering_path(facts), RenderingPath::WebKitDefault);
}

TEST_F(GraphicsFactsOnDisk, AVirtioGpuCountsAsAGpuOnlyWithItsThreeDFeature) {
  struct Case {
    const char* name;
    const char* features;  // nullptr: no features file
    std::string driver;
    RenderingPath expected;
  };
  // The first two feature texts differ in their first two characters: a leading 1 keeps the plain
  // driver name, while a leading 0 gives the name without 3D, even with a 1 right after it. A
  // missing file keeps the plain name, so doubt again counts as a GPU.
  const Case cases[] = {
      {"virgl negotiated", "1000000000000000000000000000000011", "virtio_gpu", RenderingPath::WebKitDefault},
      {"no virgl", "0100000000000000000000000000000011", host::VIRTIO_GPU_WITHOUT_3D, RenderingPath::NonComposited},
      {"empty features", "", host::VIRTIO_GPU_WITHOUT_3D, RenderingPath::NonComposited},
      {"features unreadable", nullptr, "virtio_gpu", RenderingPath::WebKitDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a new tree: the driver link of the row before would make creating it again
    // fail, and its features file would still be read.
    fs::remove_all(root_);
    SetUp();
    node("renderD128", "virtio_gpu");
    if (c.features) std::ofstream(root_ / "drm" / "renderD128" / "device" / "features") << c.features << "\n";
    const auto facts = read();
    EXPECT_EQ(facts.render_node_drivers, (std::vector<std::string>{c.driver}));
    EXPECT_EQ(host::choose_rendering_path(facts), c.expected);
  }
}

TEST_F(GraphicsFactsOnDisk, NoDriDirectoryAndMesaSwitchesFromTheEnvironment) {
  // A missing directory reads as no render nodes, not as an error.
  fs::remove_all(root_ / "dri");
  ::setenv("GALLIUM_DRIVER", "llvmpipe", 1);
  const auto facts = read();
  EXPECT_TRUE(facts.render_node_drivers.empty());
  EXPECT_EQ(facts.gallium_driver, "llvmpipe");
  EXPECT_EQ(host::choose_rendering_path(facts), RenderingPath::NonComposited);
}

}  // namespace

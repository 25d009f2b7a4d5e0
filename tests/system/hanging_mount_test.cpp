// The real system information with a mounted file system that never answers: a FUSE mount whose
// daemon never replies, in a mount namespace of this process's own, so nothing else on the machine
// sees it.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "system/system_info.hpp"

namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

std::string mount_table() {
  std::ifstream file("/proc/self/mounts");
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(HangingMount, SystemInformationAnswersInTimeWithoutTheMountThatHangs) {
  // Before any thread exists: a multi-threaded process cannot take a namespace of its own.
  if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace of our own: " << std::strerror(errno);
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device < 0) GTEST_SKIP() << "/dev/fuse: " << std::strerror(errno);

  const fs::path point = fs::temp_directory_path() / ("hanging-share-" + std::to_string(::getpid()));
  fs::create_directories(point);
  const double before = get_system_info().disk_free_gb;
  const std::string options = "fd=" + std::to_string(device) + ",rootmode=40000,user_id=0,group_id=0";
  ASSERT_EQ(::mount("share", point.c_str(), "fuse.hanging", MS_NOSUID | MS_NODEV, options.c_str()), 0)
      << std::strerror(errno);
  ASSERT_NE(mount_table().find(point.string() + " fuse.hanging"), std::string::npos);

  const std::size_t threads = thread_count();
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    const auto start = steady_clock::now();
    const SystemInfo info = get_system_info();
    const auto took = steady_clock::now() - start;
    // The first call waits its deadline for the share; later ones do not ask it again while it hangs.
    if (call == 0) {
      EXPECT_GE(took, DISK_DEADLINE);
    }
    EXPECT_LT(took, call == 0 ? DISK_DEADLINE + std::chrono::seconds(2) : DISK_DEADLINE);
    // The other disks still count.
    EXPECT_GT(info.disk_free_gb, 0.0) << "before the share was mounted: " << before;
    EXPECT_EQ(disks_still_asked(), 1u);
  }
  // One blocked thread for the share, however often it was asked (the others end once they have
  // answered: on a loaded machine that takes a moment).
  for (int i = 0; i < 200 && thread_count() > threads + 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LE(thread_count(), threads + 1);

  // The daemon goes away: the blocked call fails and its thread ends.
  ::close(device);
  for (int i = 0; i < 300 && disks_still_asked() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(disks_still_asked(), 0u);
  ::umount2(point.c_str(), MNT_DETACH);
  fs::remove(point);
}

}  // namespace

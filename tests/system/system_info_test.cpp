/*
 * Checks how a mount table becomes one free-space figure, from parsing and filtering single mounts
 * up to the whole system report. Most tests pass in a table and a fake statistics call, so the
 * expected figure follows from the test's own numbers; one asks the real machine and compares the
 * answer with its own statvfs reading. The last test blocks a statistics call on purpose and
 * releases it again, so its steps depend on their order: hang, count, release, wait, ask again.
 */
#include "system/system_info.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <sys/statvfs.h>

#include "../common/build_target.hpp"

namespace {

// The ull suffix makes the arithmetic 64-bit, which products such as 900 * GIB need.
constexpr std::uint64_t GIB = 1024ull * 1024 * 1024;

struct FilterCase {
  const char* name;
  MountEntry entry;
  bool counts;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// the struct's raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class CountsAsDisk : public ::testing::TestWithParam<FilterCase> {};

TEST_P(CountsAsDisk, FollowsTheMountFilter) {
  EXPECT_EQ(counts_as_disk(GetParam().entry), GetParam().counts) << GetParam().name;
}

// The rows under /sys, /proc and /run/user use a disk-like device and ext4, so only the mount
// point can exclude them; in the sunrpc row only the device name can. /run/media must count
// although /run/user does not, so a filter on the whole of /run would fail here.
INSTANTIATE_TEST_SUITE_P(Table, CountsAsDisk,
                         ::testing::Values(FilterCase{"root_ext4", {"/dev/sda1", "/", "ext4"}, true},
                                           FilterCase{"home_btrfs", {"/dev/sda2", "/home", "btrfs"}, true},
                                           FilterCase{"tmpfs", {"tmpfs", "/tmp", "tmpfs"}, false},
                                           FilterCase{"nfs", {"server:/export", "/mnt/share", "nfs"}, false},
                                           FilterCase{"nfs4", {"server:/export", "/mnt/share4", "nfs4"}, false},
                                           FilterCase{"cifs", {"//host/share", "/mnt/win", "cifs"}, false},
                                           FilterCase{
                                               "squashfs_snap", {"/dev/loop0", "/snap/core/1", "squashfs"}, false},
                                           FilterCase{"proc", {"proc", "/proc", "proc"}, false},
                                           FilterCase{"under_sys", {"/dev/sdb1", "/sys/fs/whatever", "ext4"}, false},
                                           FilterCase{"under_proc", {"/dev/sdb1", "/proc/fs/x", "ext4"}, false},
                                           FilterCase{"run_user", {"/dev/sdb1", "/run/user/1000/doc", "ext4"}, false},
                                           FilterCase{"run_media", {"/dev/sdc1", "/run/media/alice/USB", "vfat"}, true},
                                           FilterCase{"sunrpc_device", {"sunrpc", "/var/lib/nfs/rpc", "ext4"}, false},
                                           FilterCase{"overlay", {"overlay", "/", "overlay"}, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ParseMountTable, ReadsDeviceMountPointAndTypeAndDecodesEscapes) {
  // The doubled backslash puts the four characters \040 into the table, the octal escape for a
  // space. The empty line and the line with a single field must yield no entry, which leaves two
  // mounts.
  const auto mounts = parse_mount_table(
      "/dev/sda1 / ext4 rw,relatime 0 0\n"
      "\n"
      "/dev/sdc1 /run/media/alice/My\\040Disk vfat rw 0 0\n"
      "broken-line\n");
  // Stops the test on a wrong count, because the lines below index both entries.
  ASSERT_EQ(mounts.size(), 2u);
  EXPECT_EQ(mounts[0].device, "/dev/sda1");
  EXPECT_EQ(mounts[0].mount_point, "/");
  EXPECT_EQ(mounts[0].fs_type, "ext4");
  EXPECT_EQ(mounts[1].mount_point, "/run/media/alice/My Disk");
}

// A fake statistics call: free bytes per mount point; unknown points cannot be read.
AvailableBytes fake_stats(std::map<std::string, std::uint64_t> table) {
  // The closure owns its table, so it stays valid after fake_stats returns.
  return [table = std::move(table)](const std::string& mp) -> std::optional<std::uint64_t> {
    auto it = table.find(mp);
    // No value means the mount could not be read, which is different from a disk with 0 bytes
    // free.
    if (it == table.end()) return std::nullopt;
    return it->second;
  };
}

TEST(LargestFreeGib, TakesTheLargestNotTheSum) {
  std::vector<MountEntry> mounts{{"/dev/a", "/", "ext4"}, {"/dev/b", "/data", "xfs"}};
  // A sum would give 260.
  EXPECT_DOUBLE_EQ(largest_free_gib(mounts, fake_stats({{"/", 10 * GIB}, {"/data", 250 * GIB}})), 250.0);
}

TEST(LargestFreeGib, KeepsTheFullFraction) {
  std::vector<MountEntry> mounts{{"/dev/a", "/", "ext4"}};
  // 1610612736 / 1073741824 = 1.5, so rounding to whole GiB would show.
  EXPECT_DOUBLE_EQ(largest_free_gib(mounts, fake_stats({{"/", 1610612736ull}})), 1.5);
}

TEST(LargestFreeGib, IgnoresExcludedMountsAndUnreadableOnes) {
  std::vector<MountEntry> mounts{{"tmpfs", "/tmp", "tmpfs"},
                                 {"server:/x", "/mnt/nfs", "nfs"},
                                 {"/dev/z", "/run/user/1000", "ext4"},
                                 {"/dev/u", "/run/media/bob/USB", "vfat"},
                                 {"/dev/gone", "/gone", "ext4"}};
  // The excluded mounts have the largest figures, so one that slipped through the filter would win
  // over the expected 3. /gone has no figure and plays the unreadable disk.
  const auto stats = fake_stats(
      {{"/tmp", 900 * GIB}, {"/mnt/nfs", 800 * GIB}, {"/run/user/1000", 700 * GIB}, {"/run/media/bob/USB", 3 * GIB}});
  EXPECT_DOUBLE_EQ(largest_free_gib(mounts, stats), 3.0);
}

TEST(LargestFreeGib, IsZeroWithoutCountableDisks) {
  EXPECT_DOUBLE_EQ(largest_free_gib({}, fake_stats({})), 0.0);
  EXPECT_DOUBLE_EQ(largest_free_gib({{"tmpfs", "/tmp", "tmpfs"}}, fake_stats({{"/tmp", GIB}})), 0.0);
}

TEST(GetSystemInfo, ReportsTheBuildPlatformAndReadsTheGivenMountTable) {
  const auto dir = std::filesystem::temp_directory_path() / ("sysinfo-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto table = dir / "mounts";
  // The temporary stream is destroyed at the end of this statement, so the table is flushed and
  // closed before it is read.
  std::ofstream(table) << "/dev/a / ext4 rw 0 0\ntmpfs /dev/shm tmpfs rw 0 0\n/dev/b /srv xfs rw 0 0\n";

  const auto info =
      get_system_info(table.string(), fake_stats({{"/", 2 * GIB}, {"/dev/shm", 99 * GIB}, {"/srv", 5 * GIB}}));
  EXPECT_EQ(info.os, build_target::OS);
  EXPECT_EQ(info.arch, build_target::ARCH);
  EXPECT_DOUBLE_EQ(info.disk_free_gb, 5.0);

  // The fake could answer for "/", but without a table no mount is known to ask about, so the
  // result is 0.
  const auto missing = get_system_info((dir / "no-such-table").string(), fake_stats({{"/", GIB}}));
  EXPECT_DOUBLE_EQ(missing.disk_free_gb, 0.0);
  std::filesystem::remove_all(dir);
}

TEST(GetSystemInfo, RealMachineAnswersAllFields) {
  const auto info = get_system_info();
  EXPECT_EQ(info.os, build_target::OS);
  EXPECT_EQ(info.arch, build_target::ARCH);
  // The root file system counts on a test machine (a disk or an overlay, not tmpfs), so the answer is
  // at least its free space, give or take what other processes write meanwhile.
  std::ifstream mounts("/proc/mounts");
  std::stringstream table;
  table << mounts.rdbuf();
  const auto entries = parse_mount_table(table.str());
  const auto root = std::ranges::find(entries, std::string("/"), &MountEntry::mount_point);
  ASSERT_NE(root, entries.end());
  ASSERT_TRUE(counts_as_disk(*root)) << root->fs_type;
  struct statvfs st {};
  ASSERT_EQ(::statvfs("/", &st), 0);
  // f_bavail counts blocks of f_frsize bytes. Converting to double first keeps the fraction and
  // avoids integer overflow.
  const double root_gib = static_cast<double>(st.f_frsize) * static_cast<double>(st.f_bavail) / GIB;
  ASSERT_GT(st.f_bavail, 0u) << "the test machine needs some free space on /";
  EXPECT_GT(info.disk_free_gb, 0.0);
  // With 100 GiB free on the root, 90 or more passes. There is no upper limit, since a larger disk
  // may supply the figure.
  EXPECT_GE(info.disk_free_gb, root_gib * 0.9);
  const auto json = to_json(info);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // The comparison includes the order: an object that sorts its keys would put arch first and
  // fail.
  EXPECT_EQ(keys, (std::vector<std::string>{"os", "arch", "diskFreeGb"}));
  EXPECT_TRUE(json["diskFreeGb"].is_number_float());
}

}  // namespace

// A disk whose statistics call blocks until the test lets it go, like a network share that hangs.
TEST(LargestFreeGib, LeavesOutADiskThatDoesNotAnswerInTimeAndAsksItOnlyOnce) {
  // The blocked call uses these locals by reference from another thread, so it has to finish
  // before the test returns.
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::atomic<int> hanging_calls = 0;
  const AvailableBytes stats = [&](const std::string& point) -> std::optional<std::uint64_t> {
    if (point != "/mnt/share") return 7 * GIB;
    ++hanging_calls;
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return release; });
    return 900 * GIB;
  };
  // The share's type must pass the mount filter, otherwise its statistics call would never be
  // made.
  const std::vector<MountEntry> mounts{{"/dev/a", "/", "ext4"}, {"share", "/mnt/share", "fuse.sshfs"}};
  constexpr std::chrono::milliseconds deadline{300};
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_DOUBLE_EQ(largest_free_gib(mounts, stats, deadline), 7.0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, deadline + std::chrono::seconds(2));
  }
  // Still blocked: one thread for the share, not one per call.
  EXPECT_EQ(hanging_calls.load(), 1);
  EXPECT_EQ(disks_still_asked(), 1u);
  {
    // Setting the flag under the mutex keeps the waiter from missing the wake-up between testing
    // the flag and going to sleep.
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  // Polls for about two seconds at most, as the released thread needs a moment to finish.
  for (int i = 0; i < 200 && disks_still_asked() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(disks_still_asked(), 0u);
  // Answering again, it counts as before.
  EXPECT_DOUBLE_EQ(largest_free_gib(mounts, stats, deadline), 900.0);
  // One call that hung plus one new call; release stays true, so the second returns 900 GiB at
  // once.
  EXPECT_EQ(hanging_calls.load(), 2);
}

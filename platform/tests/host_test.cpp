/*
 * Checks the fallback of the data folder and the choice of a mount; the mount table is given as
 * text, so the machine's own mounts play no part.
 */
#include "platform/host.h"

#include <gmock/gmock.h>

namespace platform {
namespace {

TEST(Host, DataDirFollowsTheXdgRules) {
  ::setenv("HOME", "/home/ann", 1);
  for (const auto& [variable, expected] : {std::pair{"/data", "/data"},
                                           {"", "/home/ann/.local/share"},
                                           {"relative", "/home/ann/.local/share"}}) {
    ::setenv("XDG_DATA_HOME", variable, 1);
    EXPECT_EQ(user_data_dir(), expected);
  }
}

TEST(Host, DiskOfAPathIsItsMostSpecificMount) {
  const auto mounts = parse_mounts(
      "30 22 8:2 / /mnt/data rw - xfs /dev/sdb1 rw\n"
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "31 22 8:3 / /media/my\\040disk rw shared:2 master:3 - vfat /dev/sdc1 rw\n"
      "32 22 0:50 / /mnt/nas rw - nfs4 nas:/games rw\n");
  EXPECT_EQ(find_disk(mounts, "/mnt/data/games/x"), "/mnt/data");
  // A shared beginning of the name is not enough: /mnt/data does not hold /mnt/database.
  EXPECT_EQ(find_disk(mounts, "/mnt/database/x"), "/");
  EXPECT_EQ(find_disk(mounts, "/media/my disk"), "/media/my disk");
  // The nearest mount is nfs4, and the answer does not fall back to the disk at /.
  EXPECT_EQ(find_disk(mounts, "/mnt/nas/x"), std::nullopt);
}

}  // namespace
}  // namespace platform

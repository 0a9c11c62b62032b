#include "host/own_container.h"

#include <gtest/gtest.h>

#include <string>

namespace rookvale::host {
namespace {

const std::string kId = "4f3c0a9d2b7e41c8a6f5d3e2b1c0a9f8e7d6c5b4a3928170f6e5d4c3b2a19081";

// Mount tables as the kernel writes them inside a container, and outside one.
TEST(OwnContainer, FoundByTheFilesTheDaemonMountsIn) {
  const std::pair<std::string, std::string> cases[] = {
      // Docker, its data on the root file system.
      {"612 590 0:51 / / rw,relatime - overlay overlay rw\n"
       "630 612 8:1 /var/lib/docker/containers/" +
           kId + "/resolv.conf /etc/resolv.conf rw,relatime - ext4 /dev/sda1 rw\n",
       kId},
      // Docker, its data on a file system of its own.
      {"631 612 8:17 /containers/" + kId + "/hostname /etc/hostname rw - ext4 /dev/sdb1 rw\n", kId},
      // Podman.
      {"700 690 0:60 /containers/storage/overlay-containers/" + kId +
           "/userdata/hostname /etc/hostname rw - tmpfs tmpfs rw\n",
       kId},
      // A host: no mount names a container.
      {"27 1 8:1 / / rw,relatime shared:1 - ext4 /dev/root rw\n"
       "40 27 8:2 /var/lib/docker/containers /mnt rw - ext4 /dev/sda2 rw\n",
       ""},
      // Too short, not hex, or the mount point rather than the root.
      {"1 1 8:1 /containers/" + kId.substr(1) + "/hostname /x rw - ext4 /dev/sda1 rw\n" +
           "2 1 8:1 /containers/" + std::string(64, 'g') + "/hostname /x rw - ext4 /dev/sda1 rw\n" +
           "3 1 8:1 / /containers/" + kId + "/hostname rw - ext4 /dev/sda1 rw\n",
       ""},
      {"", ""},
  };
  for (const auto& [table, want] : cases) EXPECT_EQ(ParseOwnContainerId(table), want) << table;
}

}  // namespace
}  // namespace rookvale::host

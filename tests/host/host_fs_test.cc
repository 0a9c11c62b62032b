#include "host/host_fs.h"

#include <gtest/gtest.h>

#include <string>

#include "host/process_list.h"
#include "support/temp_dir.h"

namespace rookvale::host {
namespace {

TEST(HostFs, OnlyProcfsIsProcfs) {
  rookvale::testing::TempDir dir;
  EXPECT_TRUE(HostFs::IsProcfs("/proc"));
  EXPECT_FALSE(HostFs::IsProcfs(dir.path()));
  EXPECT_FALSE(HostFs::IsProcfs(dir.Join("missing")));
  // A fixture tree is read file by file; the real /proc keeps descriptors.
  HostPaths fixture;
  fixture.proc = dir.path();
  EXPECT_FALSE(HostFs(fixture).procfs());
  HostFs real{HostPaths{}};
  EXPECT_TRUE(real.procfs());
  ASSERT_TRUE(ListProcesses(real).ok());
  EXPECT_EQ(real.open_count(), 0u);  // the directory is no file
  std::string out;
  ASSERT_TRUE(real.ReadInto(real.Proc("loadavg"), out).ok());
  EXPECT_EQ(real.open_count(), 1u);
}

}  // namespace
}  // namespace rookvale::host

#include "host/dir_watch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "support/temp_dir.h"

namespace rookvale::host {
namespace {

using rookvale::testing::TempDir;

// etc/os-release links to ../lib/os-release, etc/debian_version is a plain
// file and etc/lsb-release does not exist.
struct Tree {
  TempDir dir;
  std::vector<std::string> files;

  Tree() {
    dir.Write("lib/os-release", "ID=debian\n");
    dir.Write("etc/debian_version", "12.5\n");
    dir.Write("lib/other", "x\n");
    ::symlink("../lib/os-release", dir.Join("etc/os-release").c_str());
    files = {dir.Join("etc/os-release"), dir.Join("etc/debian_version"),
             dir.Join("etc/lsb-release")};
  }
};

struct Change {
  const char* what;
  std::function<void(const TempDir&)> make;
};

// Every way a file the answer depends on can change, including through the
// link into another directory, ends the quiet.
TEST(DirWatch, EveryChangeOfAWatchedFileEndsTheQuiet) {
  const Change changes[] = {
      {"file created", [](const TempDir& d) { d.Write("etc/lsb-release", "DISTRIB_ID=X\n"); }},
      {"file rewritten", [](const TempDir& d) { d.Write("etc/debian_version", "13\n"); }},
      {"file removed", [](const TempDir& d) { std::remove(d.Join("etc/debian_version").c_str()); }},
      {"file renamed over",
       [](const TempDir& d) {
         d.Write("etc/new", "13\n");
         std::rename(d.Join("etc/new").c_str(), d.Join("etc/debian_version").c_str());
       }},
      {"file touched",
       [](const TempDir& d) { ::utimes(d.Join("etc/debian_version").c_str(), nullptr); }},
      {"mode changed",
       [](const TempDir& d) { ::chmod(d.Join("etc/debian_version").c_str(), 0600); }},
      {"link target rewritten", [](const TempDir& d) { d.Write("lib/os-release", "ID=ubuntu\n"); }},
      {"link pointed elsewhere",
       [](const TempDir& d) {
         std::remove(d.Join("etc/os-release").c_str());
         ::symlink("../lib/other", d.Join("etc/os-release").c_str());
       }},
  };
  for (const Change& c : changes) {
    Tree t;
    DirWatch watch;
    watch.Arm(t.files);
    ASSERT_TRUE(watch.Quiet()) << c.what;
    ASSERT_TRUE(watch.Quiet()) << c.what;
    c.make(t.dir);
    EXPECT_FALSE(watch.Quiet()) << c.what;
    // Not quiet until armed again.
    EXPECT_FALSE(watch.Quiet()) << c.what;
    watch.Arm(t.files);
    EXPECT_TRUE(watch.Quiet()) << c.what;
  }
}

// What the watch cannot vouch for leaves it unarmed, so the caller looks at
// the files every time.
TEST(DirWatch, StaysUnarmedForFilesItCannotVouchFor) {
  const Change setups[] = {
      {"a second hard link",
       [](const TempDir& d) {
         ::link(d.Join("etc/debian_version").c_str(), d.Join("lib/debian_version").c_str());
       }},
      {"a missing directory", [](const TempDir& d) { std::filesystem::remove_all(d.Join("etc")); }},
  };
  for (const Change& s : setups) {
    Tree t;
    s.make(t.dir);
    DirWatch watch;
    watch.Arm(t.files);
    EXPECT_FALSE(watch.Quiet()) << s.what;
  }
  // Nothing armed at all.
  EXPECT_FALSE(DirWatch().Quiet());
}

// A change elsewhere in an unwatched directory does not disturb the quiet.
TEST(DirWatch, ChangesElsewhereDoNotCount) {
  Tree t;
  DirWatch watch;
  watch.Arm({t.dir.Join("etc/debian_version")});
  t.dir.Write("lib/unrelated", "x\n");
  EXPECT_TRUE(watch.Quiet());
}

}  // namespace
}  // namespace rookvale::host

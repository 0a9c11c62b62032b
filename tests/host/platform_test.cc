/*
 * Checks how the platform identifier is decided from release files, with the lsb_release program
 * as a further source. A table of rows builds a small /etc for each case and compares what
 * ReadPlatform returns. Separate tests cover the text parsers and a program that hangs. The
 * PlatformReader tests then use one reader over several calls: it must keep its answer while
 * nothing changes and follow a change of the files it depends on. A script that logs its runs
 * shows when the program was really started.
 */
#include "host/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>

#include "support/temp_dir.h"

namespace rookvale::host {
namespace {

using rookvale::testing::TempDir;

// One case of the table: the files to create and the identifier expected from them. An empty want
// means that no source decides. The content "<dir>" stands for a directory of that name instead of
// a file.
struct Row {
  const char* name;
  std::map<std::string, std::string> etc;  // file under /etc -> content
  const char* raspi_config;                // content, or null for none
  const char* lsb_release;                 // script body, or null for none
  const char* want;
};

// A row prints as its name, so the test's name stays short.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class PlatformTest : public ::testing::TestWithParam<Row> {};

// Puts the sources a test may create inside its temporary directory. Naming a path creates
// nothing, so a source the test does not write is simply absent.
HostPaths PathsFor(const TempDir& dir) {
  HostPaths p;
  p.etc = dir.Join("etc");
  p.raspi_config = dir.Join("raspi-config");
  p.lsb_release = dir.Join("lsb_release");
  return p;
}

TEST_P(PlatformTest, DecidesByFirstReleaseFile) {
  const Row& row = GetParam();
  TempDir dir;
  ::mkdir(dir.Join("etc").c_str(), 0755);
  // Entries are created in name order, which has no bearing on the result: the order of precedence
  // is the reader's.
  for (const auto& [name, content] : row.etc) {
    if (content == "<dir>") {
      ::mkdir(dir.Join("etc/" + name).c_str(), 0755);
    } else {
      dir.Write("etc/" + name, content);
    }
  }
  if (row.raspi_config) dir.Write("raspi-config", row.raspi_config);
  // The body becomes a shell script and needs the execute bit, since the reader runs it as a
  // program. Without a body there is no program to start.
  if (row.lsb_release) {
    ::chmod(dir.Write("lsb_release", std::string("#!/bin/sh\n") + row.lsb_release).c_str(), 0755);
  }
  EXPECT_EQ(ReadPlatform(HostFs(PathsFor(dir))), row.want);
}

const char kLsbUbuntu[] = "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=24.04\n";

// Distribution IDs are mostly lower-cased, but Kylin and Deepin keep their capital, and "Cumulus
// Linux" becomes one word. raspi-config counts only when it is larger than 4 bytes, so "abcd"
// still gives debian. In os-release the key must be exactly ID: VERSION_ID=1 is passed over, and
// of two ID lines the later one holds. With no deciding file under /etc, the ID from lsb-release
// or the program is used by itself. The lambda turns row names into test names, so they must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, PlatformTest,
    ::testing::Values(
        Row{"Oracle",
            {{"oracle-release", "Oracle Linux Server release 8.9\n"}},
            nullptr,
            nullptr,
            "oracle"},
        Row{"Enterprise",
            {{"enterprise-release", "Enterprise Linux 5\n"}},
            nullptr,
            nullptr,
            "oracle"},
        Row{"OracleBeforeDebian",
            {{"oracle-release", "Oracle Linux\n"}, {"debian_version", "12.5\n"}},
            nullptr,
            nullptr,
            "oracle"},
        Row{"Slackware",
            {{"slackware-version", "Slackware 15.0\n"}},
            nullptr,
            nullptr,
            "slackware"},
        Row{"Ubuntu",
            {{"debian_version", "trixie/sid\n"}, {"lsb-release", kLsbUbuntu}},
            nullptr,
            nullptr,
            "ubuntu"},
        Row{"LinuxMintQuoted",
            {{"debian_version", "trixie/sid\n"}, {"lsb-release", "DISTRIB_ID=\"LinuxMint\"\n"}},
            nullptr,
            nullptr,
            "linuxmint"},
        Row{"Kylin",
            {{"debian_version", "10.0\n"}, {"lsb-release", "DISTRIB_ID=Kylin\n"}},
            nullptr,
            nullptr,
            "Kylin"},
        Row{"Cumulus",
            {{"debian_version", "10.0\n"}, {"lsb-release", "DISTRIB_ID=\"Cumulus Linux\"\n"}},
            nullptr,
            nullptr,
            "cumuluslinux"},
        Row{"Uos",
            {{"debian_version", "10.0\n"}, {"lsb-release", "DISTRIB_ID=uos\n"}},
            nullptr,
            nullptr,
            "uos"},
        Row{"Deepin",
            {{"debian_version", "10.0\n"}, {"lsb-release", "DISTRIB_ID=Deepin\n"}},
            nullptr,
            nullptr,
            "Deepin"},
        Row{"Raspbian", {{"debian_version", "12.5\n"}}, "#!/bin/sh\n", nullptr, "raspbian"},
        Row{"RaspiConfigTooSmall", {{"debian_version", "12.5\n"}}, "abcd", nullptr, "debian"},
        Row{"DebianFromLsbReleaseProgram",
            {{"debian_version", "12.5\n"}},
            nullptr,
            "printf 'No LSB modules are available.\\nDistributor ID:\\tDebian\\n' >&2",
            "debian"},
        // A file of 4 bytes or fewer does not decide; a directory neither.
        Row{"TinyDebianVersion",
            {{"debian_version", "12\n"}, {"os-release", "ID=debian\n"}},
            nullptr,
            nullptr,
            "debian"},
        Row{"DirectoryIsSkipped",
            {{"redhat-release", "<dir>"}, {"arch-release", "Arch Linux\n"}},
            nullptr,
            nullptr,
            "arch"},
        Row{"CentOS",
            {{"redhat-release", "CentOS Linux release 7.9.2009 (Core)\n"}},
            nullptr,
            nullptr,
            "centos"},
        Row{"RedHat",
            {{"redhat-release", "Red Hat Enterprise Linux release 9.3 (Plow)\n"}},
            nullptr,
            nullptr,
            "redhat"},
        Row{"RedHatAcrossLines", {{"redhat-release", "Red\nHat\n"}}, nullptr, nullptr, "redhat"},
        Row{"NeoKylin",
            {{"neokylin-release", "NeoKylin Linux Advanced Server\n"}},
            nullptr,
            nullptr,
            "neokylin"},
        Row{"SystemRelease",
            {{"system-release", "Amazon Linux release 2023\n"}},
            nullptr,
            nullptr,
            "amazon"},
        Row{"Gentoo",
            {{"gentoo-release", "Gentoo Base System release 2.14\n"}},
            nullptr,
            nullptr,
            "gentoo"},
        Row{"OpenSuse",
            {{"SuSE-release", "openSUSE 13.2 (x86_64)\n"}},
            nullptr,
            nullptr,
            "opensuse"},
        Row{"Suse",
            {{"SuSE-release", "SUSE Linux Enterprise Server 11\n"}},
            nullptr,
            nullptr,
            "suse"},
        Row{"Alpine", {{"alpine-release", "3.19.1\n"}}, nullptr, nullptr, "alpine"},
        Row{"OsReleaseAmzn",
            {{"os-release", "NAME=\"Amazon Linux\"\nID=\"amzn\"\nID_LIKE=\"fedora\"\n"}},
            nullptr,
            nullptr,
            "amazon"},
        Row{"OsReleaseLastIdWins",
            {{"os-release", "ID=first\nVERSION_ID=1\nID=fedora\n"}},
            nullptr,
            nullptr,
            "fedora"},
        Row{"OsReleaseNoId", {{"os-release", "NAME=Something\n"}}, nullptr, nullptr, ""},
        Row{"OsReleaseExtraQuotesTrimmed",
            {{"os-release", "ID=\"\"nixos\"\"\n"}},
            nullptr,
            nullptr,
            "nixos"},
        Row{"IdRedHat", {}, nullptr, "echo 'Distributor ID:\tRedHat'", "redhat"},
        Row{"IdScientific", {}, nullptr, "echo 'Distributor ID:\tScientificSL'", "scientific"},
        Row{"IdXenServer",
            {{"lsb-release", "DISTRIB_ID=XenServer\n"}},
            nullptr,
            nullptr,
            "xenserver"},
        Row{"IdAmazon", {{"lsb-release", "DISTRIB_ID=Amazon\n"}}, nullptr, nullptr, "amazon"},
        Row{"IdOtherLowerCased", {}, nullptr, "echo 'Distributor ID:\t\"Fedora\"'", "fedora"},
        // lsb-release wins over the program; a failing program gives no ID.
        Row{"LsbFileBeforeProgram",
            {{"lsb-release", "DISTRIB_ID=Gentoo\n"}},
            nullptr,
            "echo 'Distributor ID:\tRedHat'",
            "gentoo"},
        Row{"ProgramFails", {}, nullptr, "echo 'Distributor ID:\tRedHat'; exit 1", ""},
        Row{"Nothing", {}, nullptr, nullptr, ""}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(PlatformParsers, DistributionIdSources) {
  // The key has to match up to the equals sign, so DISTRIB_IDX is not taken, and quotes vanish
  // even from the middle of the value.
  EXPECT_EQ(ParseLsbReleaseFile("DISTRIB_IDX=No\nDISTRIB_ID=\"Ubu\"ntu\"\n"), "Ubuntu");
  EXPECT_EQ(ParseLsbReleaseFile("DISTRIB_RELEASE=1\n"), "");
  // The value ends with its line, so the description does not run into it.
  EXPECT_EQ(ParseLsbReleaseOutput("Distributor ID:\tUbuntu\nDescription:\tUbuntu 24.04 LTS\n"),
            "Ubuntu");
  // The label must match exactly; a second space between its words is enough to miss it.
  EXPECT_EQ(ParseLsbReleaseOutput("Distributor  ID: x\n"), "");
  EXPECT_EQ(RedhatishPlatform("Fedora\n"), "fedora");
  // Only the quotes go; the hyphen and what follows it stay.
  EXPECT_EQ(ParseOsReleaseId("ID=\"opensuse-leap\"\n"), "opensuse-leap");
}

// A program that does not end must not hold up the caller, and it gives no ID, just like one that
// fails. With exec, sleep takes the place of the shell, so there is one process to kill and no
// child left holding the output open. The limit of 10 s leaves room above the 3 s timeout yet
// stays well below the 30 s sleep.
TEST(PlatformTest, HungLsbReleaseIsKilledAfterThreeSeconds) {
  TempDir dir;
  HostPaths p = PathsFor(dir);
  ::chmod(dir.Write("lsb_release", "#!/bin/sh\nexec sleep 30\n").c_str(), 0755);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadDistributionId(HostFs(p)), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// lsb_release runs again only when a file it depends on has changed; a row
// that does not use the ID never runs it; a failed run is not remembered.
TEST(PlatformReader, RunsLsbReleaseAgainOnlyWhenItsFilesChange) {
  TempDir dir;
  HostPaths p = PathsFor(dir);
  // Kept inside the temporary directory because a row below changes this file, and so that the
  // machine's own copy plays no part.
  p.lib_os_release = dir.Join("usr-lib-os-release");
  ::mkdir(dir.Join("etc").c_str(), 0755);
  dir.Write("etc/debian_version", "12.5\n");
  const std::string runs = dir.Join("runs");
  // Each run appends a line to the log before it prints the ID and exits with the given status.
  // The ID is printed even when the status is 1, so a failing run shows that its output is not
  // used.
  auto write_program = [&](const std::string& id, int status) {
    ::chmod(dir.Write("lsb_release", "#!/bin/sh\necho run >> '" + runs +
                                         "'\nprintf 'Distributor ID:\\t" + id + "\\n'\nexit " +
                                         std::to_string(status) + "\n")
                .c_str(),
            0755);
  };
  // The log appears with the first run, so this is called only after a reading.
  auto run_count = [&] {
    std::string log = rookvale::testing::ReadAll(runs);
    return std::count(log.begin(), log.end(), '\n');
  };
  write_program("Ubuntu", 0);

  PlatformReader reader{HostFs(p)};
  EXPECT_EQ(reader.Read(), "ubuntu");
  EXPECT_EQ(reader.Read(), "ubuntu");
  // debian_version leads to the question for the ID, which starts the program once; the second
  // reading is answered from what was kept.
  EXPECT_EQ(run_count(), 1);

  // Each change has another size, so it shows even where two writes share a
  // time stamp.
  struct Change {
    const char* what;
    std::function<void()> make;
  };
  // The answer stays "ubuntu" throughout, so only the run count can show that a change was
  // noticed. The added space in the last row changes the size of the script but is trimmed from
  // the ID.
  const Change changes[] = {
      {"os-release created", [&] { dir.Write("etc/os-release", "ID=ubuntu\n"); }},
      {"os-release rewritten", [&] { dir.Write("etc/os-release", "ID=ubuntu\nX=1\n"); }},
      {"debian_version", [&] { dir.Write("etc/debian_version", "trixie/sid\n"); }},
      {"/usr/lib/os-release", [&] { dir.Write("usr-lib-os-release", "ID=debian\n"); }},
      {"the program", [&] { write_program("Ubuntu ", 0); }},
  };
  // Starts at the one run already made. Each row adds exactly one: the first reading after the
  // change runs the program and the second does not, which makes 6 after the five rows.
  long want = 1;
  for (const Change& c : changes) {
    c.make();
    EXPECT_EQ(reader.Read(), "ubuntu") << c.what;
    EXPECT_EQ(run_count(), ++want) << c.what;
    EXPECT_EQ(reader.Read(), "ubuntu") << c.what;
    EXPECT_EQ(run_count(), want) << c.what;
  }

  // /etc/lsb-release now speaks instead of the program.
  dir.Write("etc/lsb-release", "DISTRIB_ID=LinuxMint\n");
  // The ID now comes from the file, so the answer changes while the run count stands still.
  EXPECT_EQ(reader.Read(), "linuxmint");
  EXPECT_EQ(run_count(), want);
  // Has to go again, or the file would go on answering and the failing program below would not be
  // started.
  std::filesystem::remove(dir.Join("etc/lsb-release"));

  // A failing run gives no ID and is tried again at the next call.
  write_program("Ubuntu", 1);
  // With no ID, debian_version alone decides. Both readings start the program, hence two more
  // runs, 8 in all.
  EXPECT_EQ(reader.Read(), "debian");
  EXPECT_EQ(reader.Read(), "debian");
  EXPECT_EQ(run_count(), want + 2);

  // A release file that decides without the ID: the program does not run.
  write_program("Ubuntu", 0);
  // debian_version is the file that asks for the ID, so it makes room for one that decides alone.
  // The count stays at 8 although the program was just rewritten.
  std::filesystem::remove(dir.Join("etc/debian_version"));
  dir.Write("etc/arch-release", "Arch Linux\n");
  EXPECT_EQ(reader.Read(), "arch");
  EXPECT_EQ(run_count(), want + 2);
}

// The identifier is kept between calls, yet follows a change of any file it
// depends on, also one reached through a link into another directory.
TEST(PlatformReader, KeptIdentifierFollowsTheReleaseFiles) {
  TempDir dir;
  HostPaths p = PathsFor(dir);
  // The file lies outside etc and is reached by a link, so rewriting it changes nothing in etc
  // itself.
  dir.Write("lib/os-release", "ID=alpha\n");
  ::mkdir(dir.Join("etc").c_str(), 0755);
  ::symlink("../lib/os-release", dir.Join("etc/os-release").c_str());
  PlatformReader reader{HostFs(p)};
  EXPECT_EQ(reader.Read(), "alpha");
  EXPECT_EQ(reader.Read(), "alpha");
  dir.Write("lib/os-release", "ID=beta\n");
  // A reader that followed only the directory etc would still answer "alpha" here.
  EXPECT_EQ(reader.Read(), "beta");
  dir.Write("etc/arch-release", "Arch Linux\n");
  // A file that did not exist at the last reading must be noticed too, as it is preferred to
  // os-release.
  EXPECT_EQ(reader.Read(), "arch");
  std::filesystem::remove(dir.Join("etc/arch-release"));
  // Once that file is gone, os-release decides again, with its present content.
  EXPECT_EQ(reader.Read(), "beta");
  dir.Write("etc/debian_version", "12.5\n");
  dir.Write("raspi-config", "#!/bin/sh\n");
  // debian_version is preferred to os-release, and a raspi-config of more than 4 bytes turns
  // debian into raspbian. That file lies outside etc as well.
  EXPECT_EQ(reader.Read(), "raspbian");
}

}  // namespace
}  // namespace rookvale::host

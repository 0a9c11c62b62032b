// The whole payload end to end: the real binary's -once over the fixture
// host tree, the fake nvidia-smi, smartctl and zpool, a fake Docker Engine
// API on a Unix socket and a service check, compared as one document with
// its golden file. Only what the fixtures cannot root is masked: the cycle's
// time stamp, what the kernel answers by system call (host name, uptime,
// CPU count, swap, file system sizes) and the service check's time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/binary.h"
#include "collector/hw_fake_tools.h"
#include "docker/fake_daemon.h"
#include "support/fixture.h"
#include "support/scoped_env.h"

namespace rookvale::testing {
namespace {

using namespace std::chrono_literals;
// Keeps the agent's key order, which the golden file then shows.
using json = nlohmann::ordered_json;

constexpr char kMasked[] = "<masked>";

// Replaces the value at ptr, where the document has one.
void Mask(json& doc, const json::json_pointer& ptr) {
  if (doc.contains(ptr)) doc[ptr] = kMasked;
}

// Masks field in every element of the array at ptr.
void MaskEach(json& doc, const json::json_pointer& ptr, const std::string& field) {
  if (!doc.contains(ptr) || !doc[ptr].is_array()) return;
  for (json& e : doc[ptr])
    if (e.contains(field)) e[field] = kMasked;
}

TEST(Payload, WholeDocumentMatchesTheGoldenFile) {
  TempDir dir;
  // Mount points every machine has ("/" and "/tmp") and one none has; the
  // sources and types come from here, only the sizes from statfs.
  dir.Write("table/mountinfo",
            "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
            "27 1 8:1 / / rw,relatime shared:1 - ext4 /dev/root rw\n"
            "28 27 253:0 / /tmp rw,relatime shared:2 - xfs /dev/mapper/vg0-data rw\n"
            "32 27 8:3 / /nonexistent-rookvale-mount rw - ext4 /dev/sda3 rw\n"
            "33 27 0:24 / /dev/shm rw,relatime - tmpfs tmpfs rw\n");
  ScopedEnv proc("HOST_PROC", FixturePath("host/proc"));
  ScopedEnv sys("HOST_SYS", FixturePath("host/sys"));
  ScopedEnv etc("HOST_ETC", FixturePath("host/etc"));
  ScopedEnv dev("HOST_DEV", FixturePath("host/dev"));
  ScopedEnv mounts("HOST_PROC_MOUNTINFO", dir.Join("table/mountinfo"));
  FakeTools tools(HwFixture("cases/full"));
  FakeDaemon daemon(dir.Join("docker.sock"));
  daemon.ServeFixtures();
  daemon.SetApiVersion("1.41");
  const std::string config =
      dir.Write("c.yaml",
                "api_endpoint: http://127.0.0.1:1/api/v1\ntoken: t\nlab_id: lab-golden\n"
                "hostname: golden-host\n"
                "docker: {enabled: true, socket: " +
                    daemon.path() +
                    "}\n"
                    "services:\n"
                    "  - {name: refused, type: tcp, endpoint: \"127.0.0.1:1\", timeout: 2s}\n");

  RunningBinary agent({"-once", "-config", config});
  std::optional<Finished> f = agent.WaitFor(60s);
  ASSERT_TRUE(f.has_value()) << "still running after 60 s";
  ASSERT_FALSE(f->out.empty()) << f->err;
  json doc = json::parse(f->out);
  // One compact line in the one canonical form, so that the comparison
  // below, made on the parsed document, sees every byte the agent wrote.
  ASSERT_EQ(doc.dump() + "\n", f->out);

  Mask(doc, "/timestamp"_json_pointer);
  Mask(doc, "/collectors/system/hostname"_json_pointer);
  Mask(doc, "/collectors/system/uptime_seconds"_json_pointer);
  Mask(doc, "/collectors/system/cpu/count"_json_pointer);
  Mask(doc, "/collectors/system/memory/swap_total_bytes"_json_pointer);
  Mask(doc, "/collectors/system/memory/swap_used_bytes"_json_pointer);
  for (const char* field : {"total_bytes", "used_bytes", "free_bytes", "used_percent"})
    MaskEach(doc, "/collectors/system/disk"_json_pointer, field);
  MaskEach(doc, "/collectors/services/services"_json_pointer, "response_time_ms");
  // The fixture root in resolved device paths.
  std::string text = doc.dump(2);
  for (std::size_t at; (at = text.find(ROOKVALE_FIXTURES)) != std::string::npos;)
    text.replace(at, std::string_view(ROOKVALE_FIXTURES).size(), "$ROOT");
  ExpectGolden("payload.json", text);
}

}  // namespace
}  // namespace rookvale::testing

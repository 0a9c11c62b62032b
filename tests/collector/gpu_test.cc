/*
 * Checks the GPU collector in two ways: its line and number parsers are called directly, and whole
 * collections run against a fake nvidia-smi found through PATH. The fake answers from a case
 * directory and records its calls, so a test can compare the JSON, the arguments and the captured
 * log. The collector settles whether the tool exists when it is created, so PATH must be set up
 * before NewGpu. A missing, failing or hanging tool yields an empty device list, not an error.
 */
#include "collector/gpu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "collector/hw_fake_tools.h"
#include "support/fixture.h"
#include "support/json_writer.h"

namespace rookvale::collector {
namespace {

using rookvale::testing::EmptyPath;
using rookvale::testing::ExpectGolden;
using rookvale::testing::FakeCase;
using rookvale::testing::FakeTools;
using rookvale::testing::HwFixture;
using rookvale::testing::kShortRunLimit;
using rookvale::testing::LogCapture;
using rookvale::testing::ReadAll;
using rookvale::testing::TempDir;
using rookvale::testing::WriteCases;
using namespace std::chrono_literals;

// Serves both as the argument list expected in the recorded call and as the pattern that selects
// the fake's answer, so it must match the collector's arguments exactly. The ten fields stand in
// the order the parser reads them.
constexpr const char* kArgs =
    "--query-gpu=index,name,utilization.gpu,memory.total,memory.used,memory.free,"
    "temperature.gpu,power.draw,power.limit,fan.speed --format=csv,noheader,nounits";
constexpr const char* kNoCards = R"({"count":0,"devices":null})";

std::string Json(const JsonMarshaler& v) { return *Marshal(&v); }

std::string CollectJson(GpuCollector& c, const Context& ctx = Context()) {
  Result<Metrics> m = c.Collect(ctx);
  EXPECT_TRUE(m.ok());
  return *Marshal(m->get());
}

TEST(ParseGpuLine, Lines) {
  // 10240 MiB times 1048576 gives 10737418240 bytes. The percentage is used over total, 1000 /
  // 10240 = 9.765625 %, and not used over used plus free, which would be 10 %.
  const std::string rtx =
      R"({"index":0,"name":"NVIDIA GeForce RTX 3080","utilization_percent":3,)"
      R"("memory":{"total_bytes":10737418240,"used_bytes":1048576000,"free_bytes":9437184000,)"
      R"("used_percent":9.765625},"temperature_celsius":45,"power_watts":30.5,)"
      R"("power_limit_watts":320,"fan_speed_percent":0})";
  struct Case {
    std::string line;
    std::string want;  // device JSON, or the error text
  };
  const Case cases[] = {
      {"0, NVIDIA GeForce RTX 3080, 3, 10240, 1000, 9000, 45, 30.50, 320.00, [N/A]", rtx},
      {"0,NVIDIA GeForce RTX 3080,3,10240,1000,9000,45,30.50,320.00,[N/A]", rtx},
      // Pieces past the tenth are ignored.
      {"0, NVIDIA GeForce RTX 3080, 3, 10240, 1000, 9000, 45, 30.50, 320.00, [N/A], extra", rtx},
      {"x, T4, 1, [N/A], 1000, 9000, 40, 20, 70, 30",
       R"({"index":0,"name":"T4","utilization_percent":1,"memory":{"total_bytes":0,)"
       R"("used_bytes":1048576000,"free_bytes":9437184000,"used_percent":0},)"
       R"("temperature_celsius":40,"power_watts":20,"power_limit_watts":70,"fan_speed_percent":30})"},
      // Values that are not finite numbers would make the payload unwritable.
      {"1, T4, nan, 1e-300, 1e300, inf, 1e400, -Infinity, 70, NaN",
       R"({"index":1,"name":"T4","utilization_percent":0,"memory":{"total_bytes":0,)"
       R"("used_bytes":18446744073709551615,"free_bytes":0,"used_percent":0},)"
       R"("temperature_celsius":0,"power_watts":0,"power_limit_watts":70,"fan_speed_percent":0})"},
      {"0, T4, 1", "gpu parse error: expected 10 fields, got 3"},
      {"GPU 2: not ready", "gpu parse error: expected 10 fields, got 1"},
  };
  for (const Case& c : cases) {
    Result<GpuDevice> d = GpuCollector::ParseGpuLine(c.line);
    EXPECT_EQ(d ? Json(*d) : d.error().Message(), c.want) << c.line;
  }
}

TEST(ParseGpuLine, ParseFloatAndMibToBytes) {
  // Blanks around a number are allowed, but what remains must be one finite decimal number: a
  // trailing unit, a hex prefix or an overflow such as 1e400 gives 0, the same as [N/A].
  const std::pair<const char*, double> floats[] = {
      {" 30.50 ", 30.5}, {"[N/A]", 0},  {"[Not Supported]", 0},
      {"N/A", 0},        {"", 0},       {"-5", -5},
      {"+2.5", 2.5},     {"1e3", 1000}, {"0x10", 0},
      {"inf", 0},        {"nan", 0},    {"1e400", 0},
      {"3 W", 0},
  };
  for (const auto& [text, want] : floats) EXPECT_EQ(GpuCollector::ParseFloat(text), want) << text;

  EXPECT_EQ(GpuCollector::MibToBytes(0), 0u);
  EXPECT_EQ(GpuCollector::MibToBytes(-1), 0u);
  EXPECT_EQ(GpuCollector::MibToBytes(10240), 10737418240u);
  EXPECT_EQ(GpuCollector::MibToBytes(0.5), 524288u);
  // A ten-millionth of a MiB is about 0.1 byte, and fractions of a byte are cut off.
  EXPECT_EQ(GpuCollector::MibToBytes(1e-7), 0u);
  // Too large for 64 bits, so the result stops at the maximum; converting such a double directly
  // would be undefined behaviour.
  EXPECT_EQ(GpuCollector::MibToBytes(1e300), std::numeric_limits<std::uint64_t>::max());
}

TEST(GpuCollector, CollectsFixtureCards) {
  FakeTools tools(HwFixture("cases/full"));
  LogCapture log;
  auto gpu = NewGpu();
  EXPECT_EQ(gpu->Name(), "gpu");

  ExpectGolden("gpu.json", CollectJson(*gpu));
  EXPECT_EQ(tools.Calls(), std::vector<std::string>{std::string("nvidia-smi ") + kArgs});
  EXPECT_NE(log.Text().find("GPU collector: failed to parse line \"GPU 2: not ready\": "
                            "gpu parse error: expected 10 fields, got 1\n"),
            std::string::npos)
      << log.Text();
}

TEST(GpuCollector, MissingToolIsSilent) {
  // Declared outside the block so that it outlives the empty PATH it was created under.
  std::unique_ptr<GpuCollector> gpu;
  {
    EmptyPath path;
    gpu = NewGpu();
  }
  // Installed after start-up: still not seen.
  FakeTools tools(HwFixture("cases/full"));
  LogCapture log;
  EXPECT_EQ(CollectJson(*gpu), kNoCards);
  EXPECT_TRUE(tools.Calls().empty());
  EXPECT_EQ(log.Text(), "");
}

TEST(GpuCollector, FailedRunsReportNoCards) {
  struct Case {
    FakeCase run;
    std::string log;  // expected log text after the date prefix, or empty
  };
  // A failing exit, a run killed at the time limit, and a clean exit without output, which is not
  // a failure and logs nothing.
  const Case cases[] = {
      {{kArgs, "-", 9}, "GPU collector: nvidia-smi failed: exit status 9\n"},
      {{kArgs, "HANG", 0}, "GPU collector: nvidia-smi failed: signal: killed\n"},
      {{kArgs, "-", 0}, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteCases(dir, "nvidia-smi", {c.run});
    FakeTools tools(dir.path());
    LogCapture log;
    auto gpu = NewGpu(kShortRunLimit);
    EXPECT_EQ(CollectJson(*gpu), kNoCards) << c.run.output;
    const std::string text = log.Text();
    if (c.log.empty()) {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_TRUE(text.ends_with(c.log)) << text;
    }
  }
}

TEST(GpuCollector, CancelEndsHungToolPromptly) {
  TempDir dir;
  WriteCases(dir, "nvidia-smi", {{kArgs, "HANG", 0}});
  FakeTools tools(dir.path());
  LogCapture log;
  auto gpu = NewGpu();  // the full 10 s limit
  Context root = Context::WithCancel(Context());
  // Declared after root, so it is joined before the context it refers to is destroyed.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(200ms);
    root.Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CollectJson(*gpu, root), kNoCards);
  // Well above the 200 ms cancel and well below the 10 s limit, so passing shows that the cancel
  // ended the run.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace rookvale::collector

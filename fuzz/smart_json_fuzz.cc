// smartctl's JSON: the device scan and one device's report, read into the
// disk record and written out as the payload would carry it.
#include "collector/smart.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rookvale::collector;
  const std::string_view out = rookvale::fuzz::AsText(data, size);
  (void)ParseSmartScan(out);
  auto report = ParseSmartReport(out);
  if (!report) return 0;
  DiskHealth disk;
  disk.device = "/dev/sda";
  (void)HasSmartStatus(*report);
  (void)SleepMode(*report);
  (void)SmartUnavailable(*report);
  ReadSmartReport(*report, disk);
  if (!rookvale::Marshal(&disk)) rookvale::fuzz::Fail("a read disk cannot be written");
  return 0;
}

// The per-process files of /proc/[pid]: stat, status, statm, comm, cmdline,
// and the directory entry names, each through its pure parser, with what the
// process reader computes from an accepted value.
#include <chrono>

#include "fuzz_input.h"
#include "host/process_list.h"
#include "host/process_memory.h"
#include "host/process_name.h"
#include "host/process_stat.h"
#include "host/process_status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rookvale::host;
  const std::string_view text = rookvale::fuzz::AsText(data, size);
  const std::chrono::system_clock::time_point now{std::chrono::seconds(1'700'001'000)};

  if (auto t = ParseProcessStat(text)) (void)LifetimeCpuPercent(*t, 1'700'000'000, now);
  (void)ShortName(StatCommandName(text)).view();
  if (auto s = ParseProcessStatus(text)) {
    (void)StateWord(s->state);
    (void)StatusNameNeedsCmdline(s->name);
    (void)NameFromCmdline(s->name, text);
  }
  if (auto pages = ParseStatmResidentPages(text))
    (void)MemoryPercent(*pages * 4096, std::uint64_t{8} << 30);
  (void)ParseProcessId(text);

  const std::string_view comm = CommName(text);
  (void)CommNameUsable(comm);
  (void)PathBase(CmdlineFirstArg(text));
  return 0;
}

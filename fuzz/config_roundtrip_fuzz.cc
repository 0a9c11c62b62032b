// Write then Load: whatever a server issues (endpoint, lab id, token) and
// whatever the host is called must come back byte for byte, and no value may
// add or change any other setting. The input is the interval's nanoseconds,
// then the four texts separated by NUL bytes.
#include <string>

#include "config/config.h"
#include "fuzz_input.h"

namespace {

using rookvale::config::Config;

// Every setting as one text, so that two records compare field by field
// and a difference can be shown.
std::string Describe(const Config& c) {
  std::string s = "api_endpoint=" + c.api_endpoint + "\ntoken=" + c.token +
                  "\nadmin_secret=" + c.admin_secret +
                  "\ninterval=" + rookvale::FormatDuration(c.interval) + "\nlab_id=" + c.lab_id +
                  "\nhostname=" + c.hostname;
  s += "\ndocker=" + std::to_string(c.docker.enabled) + "," + c.docker.socket;
  s += "\ngpu=" + std::to_string(c.gpu.enabled) + "\nsmart=" + std::to_string(c.smart.enabled) +
       "\nzfs=" + std::to_string(c.zfs.enabled);
  s += "\nlogs=" + std::to_string(c.logs.enabled) + "," + std::to_string(c.logs.journald) + "," +
       std::to_string(c.logs.docker) + "," + c.logs.level_filter.word + "," +
       std::to_string(c.logs.max_lines_per_push) + "," + c.logs.docker_socket;
  for (const auto& f : c.logs.files) s += "\nfile=" + f;
  for (const auto& v : c.services)
    s += "\nservice=" + v.name + "," + v.type + "," + v.endpoint + "," +
         rookvale::FormatDuration(v.timeout);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static rookvale::fuzz::ScratchFile file;
  rookvale::fuzz::Reader in(rookvale::fuzz::AsText(data, size));

  Config want;
  want.interval = rookvale::Duration(in.Take<std::int64_t>());
  want.api_endpoint = in.Text('\0');
  want.lab_id = in.Text('\0');
  want.token = in.Text('\0');
  want.hostname = in.Text('\0');
  const std::string text = rookvale::config::Render(want);

  // What Load must give back: the loop's floor applies, and an empty text
  // is written as null, which keeps the default (the same for lab id and
  // token, whose default is empty).
  if (want.interval < rookvale::config::kMinInterval)
    want.interval = rookvale::config::kMinInterval;
  static const Config defaults = rookvale::config::Defaults();
  if (want.api_endpoint.empty()) want.api_endpoint = defaults.api_endpoint;
  if (want.hostname.empty()) want.hostname = defaults.hostname;

  auto got = rookvale::config::Load(file.Write(text));
  if (!got) rookvale::fuzz::Fail("written file does not load", got.error().Message());
  const std::string a = Describe(want);
  const std::string b = Describe(*got);
  if (a != b)
    rookvale::fuzz::Fail("written file loads differently",
                         text + "--- loaded as ---\n" + b + "\n--- instead of ---\n" + a);
  return 0;
}

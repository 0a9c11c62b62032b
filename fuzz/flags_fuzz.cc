// The command line: the input's NUL-separated pieces are the arguments after
// the program name. Parsing ends in options (status 0), the usage list on
// standard output (help, status 0), or a complaint with the usage list on
// standard error (status 2).
#include <string>
#include <vector>

#include "app/flags.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rookvale::fuzz::Reader in(rookvale::fuzz::AsText(data, size));
  std::vector<std::string> args{"rookvale"};
  while (!in.Rest().empty()) args.emplace_back(in.Text('\0'));
  const rookvale::app::ParseResult r = rookvale::app::ParseArgs(args);
  if (r.options && r.exit_code != 0) rookvale::fuzz::Fail("options with a failure status");
  if (!r.options && (r.exit_code == 0 ? r.out_text : r.err_text).find("Usage of rookvale:\n") ==
                        std::string::npos)
    rookvale::fuzz::Fail("exit without the usage list", r.err_text);
  if (!r.options && r.exit_code == 0 && !r.err_text.empty())
    rookvale::fuzz::Fail("help with a complaint", r.err_text);
  return 0;
}

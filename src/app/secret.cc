/*
 * Reads one line holding the secret, from the terminal or from standard input, and refuses an
 * empty one. ReadSecret picks the source; AskTerminal switches echo off around a byte-by-byte read
 * and restores the settings afterwards.
 */
#include "app/secret.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string_view>

#include "support/unique_fd.h"

namespace rookvale::app {
namespace {

constexpr std::string_view kPrompt = "Admin secret: ";

void WriteText(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One line from the terminal with echo off; the terminal's settings are put
// back before returning.
std::string AskTerminal(int fd) {
  termios saved{};
  const bool have_settings = tcgetattr(fd, &saved) == 0;
  if (have_settings) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the newline, so later output starts on a fresh line although the typed
    // text stays hidden.
    quiet.c_lflag |= ECHONL;
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  WriteText(fd, kPrompt);
  std::string line;
  char c = 0;
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of input or a read error also ends the line, keeping what was read so far.
    if (n <= 0 || c == '\n') break;
    line.push_back(c);
  }
  if (have_settings) tcsetattr(fd, TCSAFLUSH, &saved);
  return line;
}

}  // namespace

Result<std::string> ReadSecret() {
  std::string line;
  if (isatty(STDIN_FILENO)) {
    UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    line = AskTerminal(tty.valid() ? tty.get() : STDIN_FILENO);
  } else {
    std::getline(std::cin, line);
  }
  // Input with CRLF line ends leaves a \r once the \n is gone.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return Error("no secret on standard input");
  return line;
}

}  // namespace rookvale::app

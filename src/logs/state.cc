/*
 * Converts log positions to JSON text and back, and replaces the file that holds them.
 * RenderPositions produces the text, SavePositions passes it to WriteFile, and LoadPositions reads
 * the same keys back, so a key changed on one side must change on the other. Nothing is kept
 * between calls; failures come back as errors naming the path.
 */
#include "logs/state.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

#include "support/json.h"
#include "support/os.h"
#include "support/unique_fd.h"

namespace rookvale::logs {
namespace {

std::int64_t Nanos(WallTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Gives "/" for "/positions", "a" for "a/positions" and "." for a bare "positions", so the result
// can always be opened as a directory.
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

Status WriteFile(const std::string& path, const std::string& text) {
  if (Status s = MkdirAll(DirectoryOf(path), 0750); !s) return s;
  // The temporary file sits in the target's own directory because rename cannot cross file
  // systems; the process id keeps two processes from writing the same one.
  const std::string tmp = fmt::format("{}.tmp-{}", path, getpid());
  UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return Wrap(Error::FromErrno(errno), "creating " + tmp);
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const Error e = Wrap(Error::FromErrno(errno), "writing " + tmp);
      unlink(tmp.c_str());
      return e;
    }
    // A write may take only part of the text, so the loop goes on with what is left.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The order matters: the data is synced before the rename, so the final name never points at
  // unsynced contents. Release gives up the descriptor, so that fd's destructor does not close it
  // a second time.
  if (fsync(fd.get()) != 0 || close(fd.Release()) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    // The error is built before unlink, which may overwrite errno.
    const Error e = Wrap(Error::FromErrno(errno), "replacing " + path);
    unlink(tmp.c_str());
    return e;
  }
  // The rename lasts only once the directory is on disk too; a file
  // system that cannot sync a directory (EINVAL) keeps it as well as it can.
  UniqueFd dir(open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)fsync(dir.get());
  return Ok();
}

}  // namespace

std::string RenderPositions(const SavedPositions& positions, bool with_time) {
  JsonValue doc = JsonValue::object();
  doc["format"] = kPositionsFormat;
  // LoadPositions requires this key, so text rendered without the time serves for comparison only
  // and cannot be loaded back.
  if (with_time) doc["saved_at"] = Nanos(positions.saved_at);
  doc["journal"] = positions.journal_cursor;
  JsonValue containers = JsonValue::object();
  for (const auto& [id, k] : positions.containers) {
    JsonValue c = {{"ns", k.shipped.ns},       {"same", k.shipped.same}, {"tty", k.tty},
                   {"inspected", k.inspected}, {"finished", k.finished}, {"source", k.source}};
    // The lines of a running container are read again from the daemon;
    // only a removed one's exist nowhere else.
    if (k.gone) {
      JsonValue held = JsonValue::array();
      for (const ContainerSource::HeldLine& l : k.held) {
        // The entry's source is not repeated here, as loading takes it from the container; its
        // unit is not stored and comes back empty.
        held.push_back({{"ns", l.at.ns},
                        {"same", l.at.same},
                        {"ts", l.entry.timestamp},
                        {"level", l.entry.level},
                        {"message", l.entry.message}});
      }
      c["held"] = std::move(held);
    }
    containers[id] = std::move(c);
  }
  doc["containers"] = std::move(containers);
  // With the default handler dump throws on invalid UTF-8, which a message cut in the middle of a
  // character can contain; replace writes U+FFFD instead.
  return doc.dump(-1, ' ', false, JsonValue::error_handler_t::replace) + "\n";
}

Result<SavedPositions> LoadPositions(const std::string& path) {
  auto fail = [&path](const Error& e) { return Wrapf(e, "reading log positions from {}", path); };
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(Error::FromErrno(errno));
  std::stringstream text;
  text << in.rdbuf();
  auto doc = ParseJson(text.str());
  if (!doc) return fail(doc.error());
  SavedPositions out;
  // A missing key or a wrong type throws in at or get; the catch below turns that into an error,
  // so a half-filled result is never returned.
  try {
    const JsonValue& d = *doc;
    if (!d.is_object() || !d.contains("format")) return fail(Error("no format number"));
    if (d.at("format") != kPositionsFormat) {
      return fail(Errorf("format {}, not {}", d.at("format").dump(), kPositionsFormat));
    }
    out.saved_at = WallTime(std::chrono::duration_cast<WallTime::duration>(
        std::chrono::nanoseconds(d.at("saved_at").get<std::int64_t>())));
    out.journal_cursor = d.at("journal").get<std::string>();
    for (const auto& [id, c] : d.at("containers").items()) {
      ContainerSource::Known k;
      k.shipped = {c.at("ns").get<std::int64_t>(), c.at("same").get<std::int64_t>()};
      k.tty = c.at("tty").get<bool>();
      k.inspected = c.at("inspected").get<bool>();
      k.finished = c.at("finished").get<bool>();
      k.source = c.at("source").get<std::string>();
      if (c.contains("held")) {
        // The key's presence alone marks a removed container, even when its list is empty,
        // matching how RenderPositions writes it.
        k.gone = true;
        for (const JsonValue& l : c.at("held")) {
          k.held.push_back(
              {{l.at("ns").get<std::int64_t>(), l.at("same").get<std::int64_t>()},
               LogEntry{l.at("ts").get<std::string>(), k.source, l.at("level").get<std::string>(),
                        l.at("message").get<std::string>(), ""}});
        }
      }
      out.containers.emplace(id, std::move(k));
    }
  } catch (const JsonValue::exception& e) {
    return fail(Error(e.what()));
  }
  return out;
}

Status SavePositions(const std::string& path, const std::string& text) {
  if (Status s = WriteFile(path, text); !s) {
    return Wrapf(s.error(), "writing log positions to {}", path);
  }
  return Ok();
}

}  // namespace rookvale::logs

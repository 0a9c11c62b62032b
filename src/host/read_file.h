// File reads shaped by the kernel's quirks. /proc files report a size of 0
// (or a wrong one) to stat, so they are read until end of file; sysfs
// attributes are one page at most and come in one read. Errors name the path
// and the system's reason ("open /proc/x: no such file or directory").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace rookvale::host {

// Replaces out with the whole content of path. The buffer keeps its capacity,
// so a caller that reads many files can reuse one string. With keep_fd, the
// descriptor of a successful read stays open there (see ProcFileCache);
// otherwise it is -1.
Status ReadProcFileInto(const std::string& path, std::string& out, int* keep_fd = nullptr);

// Replaces out with the whole content of the open file fd, read from offset
// 0 (procfs writes its files anew for such a read). With one_record, the
// file is one record as below, so a read shorter than asked has reached its
// end and no further read is spent finding it. A file of many records
// (diskstats, net/dev, a mount table) can stop a read short of its end at a
// record boundary, so it is never read this way.
Status RereadInto(int fd, std::string& out, bool one_record = false);

// The content of a /proc file that the kernel writes as one record
// (/proc/[pid]/stat, statm, comm, status): one read(2) into buf, which gets it whole. Only
// when the record fills buf is the rest read as by ReadProcFileInto, into
// spill; the view then points there. Saves the second read(2) that only
// finds the end of the file, which adds up over every process of a host.
// With keep_fd, a record that came whole leaves its descriptor open there
// for the caller to read again (see ProcFileCache); otherwise it is -1.
Result<std::string_view> ReadRecordFile(const std::string& path, char* buf, std::size_t size,
                                        std::string& spill, int* keep_fd = nullptr);

// The whole content of a /proc (or any) file.
Result<std::string> ReadProcFile(const std::string& path);

// One sysfs attribute: a single read of at most one page. With keep_fd, the
// descriptor of a successful read stays open there; otherwise it is -1.
Result<std::string> ReadSysAttr(const std::string& path, int* keep_fd = nullptr);

// The same from the open attribute fd, read from offset 0 (sysfs calls the
// attribute's show function anew for such a read).
Result<std::string> RereadSysAttr(int fd);

// True when path exists (following links), is not a directory and holds more
// than min_size bytes.
bool ExistsWithContent(const std::string& path, long long min_size);

// The names in a directory (without "." and ".."), sorted in byte order;
// nothing when it cannot be listed. Its only callers look for sensors that
// most hosts lack, every cycle, so a failure carries no error text to build.
std::optional<std::vector<std::string>> ListDir(const std::string& path);

}  // namespace rookvale::host

// A file a tool reads (an image, a scenario, its CSV files): only a regular
// file, never waited on (a FIFO, a terminal or a device is refused at
// once), and never more of it than asked for.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace sim {

// Opens `path` for reading: its descriptor (close-on-exec), or -1 with
// `error` saying why ("it is a directory", "it is a FIFO, not a regular
// file", the system's reason).
int open_regular_file(const std::string& path, std::string& error);

// The whole file at `path`, if it is a regular file of at most `max_bytes`;
// nullopt with `error` saying why not.
std::optional<std::string> read_regular_file(const std::string& path, size_t max_bytes,
                                             std::string& error);

}  // namespace sim

// The members of a zip archive (a sigrok session file), read through libzip
// as sigrok reads them: the archive checked for consistency when opened, each
// member's CRC checked at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct zip;
struct zip_error;

namespace check {

class ZipArchive {
 public:
  struct Member {
    std::string name;
    uint64_t index = 0;
    uint64_t size = 0;  // as its zip header says
  };

  // Opens the archive of the regular file open at `fd` (which stays the
  // caller's); throws InputError naming `path`.
  ZipArchive(int fd, std::string path);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  std::optional<Member> find(const std::string& name) const;

  // Passes the member's bytes to `take` in pieces, never more than its
  // header says; throws InputError.
  void read(const Member& m, const std::function<void(const uint8_t*, size_t)>& take) const;
  // A small member whole (at most `limit` bytes).
  std::string read_small(const Member& m, size_t limit) const;

 private:
  [[noreturn]] void bad(const std::string& why) const;
  // What libzip found wrong with `what` (the archive or a member).
  [[noreturn]] void refuse(const std::string& what, zip_error* e) const;

  std::string path_;
  zip* zip_ = nullptr;
};

}  // namespace check

// The members of a zip archive (a sigrok session file), as its central
// directory lists them, each read through with its CRC checked. Stored and
// deflated members; not zip64, not encrypted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace check {

class ZipArchive {
 public:
  struct Member {
    std::string name;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressed = 0, size = 0;
    uint64_t data_offset = 0;  // of its data in the file
  };

  // Reads the directory of the archive open at `fd` (of `file_size` bytes);
  // throws InputError naming `path`.
  ZipArchive(int fd, uint64_t file_size, std::string path);

  const std::vector<Member>& members() const { return members_; }
  const Member* find(std::string_view name) const;

  // Passes the member's bytes to `take` in pieces, and checks its size and
  // CRC at the end; throws InputError.
  void read(const Member& m, const std::function<void(const uint8_t*, size_t)>& take) const;
  // A small member whole (at most `limit` bytes).
  std::string read_small(const Member& m, size_t limit) const;

 private:
  [[noreturn]] void bad(const std::string& why) const;
  void pread_all(uint64_t offset, void* buf, size_t n) const;

  int fd_;
  uint64_t file_size_;
  std::string path_;
  std::vector<Member> members_;
};

}  // namespace check

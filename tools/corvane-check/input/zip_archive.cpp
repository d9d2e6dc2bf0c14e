#include "input/zip_archive.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "input_error.h"

namespace check {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50, kDirSignature = 0x02014b50,
                   kLocalSignature = 0x04034b50;
constexpr uint16_t kStored = 0, kDeflated = 8;

uint16_t u16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

void ZipArchive::bad(const std::string& why) const {
  throw InputError(path_ + ": not a sigrok session that can be read: " + why);
}

void ZipArchive::pread_all(uint64_t offset, void* buf, size_t n) const {
  if (offset > file_size_ || n > file_size_ - offset) bad("cut short");
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    const ssize_t got = pread(fd_, p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw InputError("cannot read " + path_ + ": " + std::strerror(errno));
    if (got == 0) bad("cut short");
    p += got, offset += static_cast<uint64_t>(got), n -= static_cast<size_t>(got);
  }
}

ZipArchive::ZipArchive(int fd, uint64_t file_size, std::string path)
    : fd_(fd), file_size_(file_size), path_(std::move(path)) {
  // The end record: 22 bytes and a comment of up to 64 KiB, at the end.
  const size_t tail = static_cast<size_t>(std::min<uint64_t>(file_size_, 22 + 0xFFFF));
  std::vector<uint8_t> end(tail);
  pread_all(file_size_ - tail, end.data(), tail);
  std::optional<size_t> at;
  for (size_t i = tail >= 22 ? tail - 22 + 1 : 0; i-- > 0;)
    if (u32(&end[i]) == kEndSignature) {
      at = i;
      break;
    }
  if (!at) bad("no zip directory at its end");
  const uint8_t* e = &end[*at];
  const uint16_t entries = u16(e + 10);
  const uint32_t dir_size = u32(e + 12), dir_offset = u32(e + 16);
  if (entries == 0xFFFF || dir_offset == 0xFFFFFFFF) bad("a zip64 archive");
  std::vector<uint8_t> dir(dir_size);
  pread_all(dir_offset, dir.data(), dir.size());
  size_t p = 0;
  for (uint16_t k = 0; k < entries; ++k) {
    if (p + 46 > dir.size() || u32(&dir[p]) != kDirSignature) bad("its zip directory is damaged");
    const uint8_t* d = &dir[p];
    Member m;
    const uint16_t flags = u16(d + 8);
    m.method = u16(d + 10);
    m.crc = u32(d + 16);
    m.compressed = u32(d + 20);
    m.size = u32(d + 24);
    const size_t name_len = u16(d + 28), extra = u16(d + 30), comment = u16(d + 32);
    const uint32_t local = u32(d + 42);
    if (p + 46 + name_len > dir.size()) bad("its zip directory is damaged");
    m.name.assign(reinterpret_cast<const char*>(d + 46), name_len);
    p += 46 + name_len + extra + comment;
    if (flags & 1) bad(m.name + " is encrypted");
    if (m.method != kStored && m.method != kDeflated)
      bad(m.name + " is compressed by a method other than deflate");
    uint8_t lh[30];
    pread_all(local, lh, sizeof lh);
    if (u32(lh) != kLocalSignature) bad(m.name + ": its zip header is damaged");
    m.data_offset = uint64_t(local) + 30 + u16(lh + 26) + u16(lh + 28);
    if (m.data_offset > file_size_ || m.compressed > file_size_ - m.data_offset)
      bad(m.name + " is cut short");
    members_.push_back(std::move(m));
  }
}

const ZipArchive::Member* ZipArchive::find(std::string_view name) const {
  for (const auto& m : members_)
    if (m.name == name) return &m;
  return nullptr;
}

void ZipArchive::read(const Member& m,
                      const std::function<void(const uint8_t*, size_t)>& take) const {
  constexpr size_t kChunk = 1 << 16, kOut = 1 << 20;
  std::vector<uint8_t> in(kChunk), out(kOut);
  uLong crc = crc32(0, nullptr, 0);
  uint64_t done = 0;
  auto give = [&](const uint8_t* data, size_t n) {
    if (n == 0) return;
    done += n;
    if (done > m.size) bad(m.name + " holds more than its zip header says");
    crc = crc32(crc, data, static_cast<uInt>(n));
    take(data, n);
  };
  uint64_t offset = m.data_offset, left = m.compressed;
  if (m.method == kStored) {
    while (left > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
      pread_all(offset, in.data(), n);
      give(in.data(), n);
      offset += n, left -= n;
    }
  } else {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) bad("cannot inflate " + m.name);
    std::unique_ptr<z_stream, int (*)(z_stream*)> end_stream(&z, inflateEnd);
    int status = Z_OK;
    while (status != Z_STREAM_END) {
      if (z.avail_in == 0) {
        if (left == 0) bad(m.name + " is cut short");
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
        pread_all(offset, in.data(), n);
        offset += n, left -= n;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(n);
      }
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      status = inflate(&z, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END) bad(m.name + " cannot be inflated");
      give(out.data(), out.size() - z.avail_out);
    }
  }
  if (done != m.size) bad(m.name + " holds less than its zip header says");
  if (crc != m.crc) bad(m.name + " is damaged (its CRC does not match)");
}

std::string ZipArchive::read_small(const Member& m, size_t limit) const {
  if (m.size > limit) bad(m.name + " is larger than it can be");
  std::string text;
  read(m,
       [&](const uint8_t* data, size_t n) { text.append(reinterpret_cast<const char*>(data), n); });
  return text;
}

}  // namespace check

#include "input/zip_archive.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "input_error.h"

namespace check {

void ZipArchive::bad(const std::string& why) const {
  throw InputError(path_ + ": not a sigrok session that can be read: " + why);
}

void ZipArchive::refuse(const std::string& what, zip_error_t* e) const {
  switch (zip_error_code_zip(e)) {
    case ZIP_ER_READ:
      throw InputError("cannot read " + path_ + ": " + std::strerror(zip_error_code_system(e)));
    case ZIP_ER_NOZIP:
      bad("no zip directory at its end");
    case ZIP_ER_INCONS:
      bad(what + " is damaged");
    case ZIP_ER_CRC:
      bad(what + " is damaged (its CRC does not match)");
    case ZIP_ER_EXISTS:
      bad(what + " names a member twice");
    case ZIP_ER_NOPASSWD:
      bad(what + " is encrypted");
    default:
      bad(what + " cannot be read (" + zip_error_strerror(e) + ")");
  }
}

ZipArchive::ZipArchive(int fd, std::string path) : path_(std::move(path)) {
  // libzip closes the descriptor it opened the archive from.
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) throw InputError("cannot read " + path_ + ": " + std::strerror(errno));
  int code = 0;
  zip_ = zip_fdopen(own, ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (zip_ == nullptr) {
    close(own);
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    const std::unique_ptr<zip_error_t, void (*)(zip_error_t*)> fini(&e, zip_error_fini);
    refuse("its zip directory", &e);
  }
}

ZipArchive::~ZipArchive() {
  zip_discard(zip_);
}

std::optional<ZipArchive::Member> ZipArchive::find(const std::string& name) const {
  const zip_int64_t index = zip_name_locate(zip_, name.c_str(), 0);
  if (index < 0) return std::nullopt;
  zip_stat_t st;
  if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
      !(st.valid & ZIP_STAT_SIZE))
    refuse(name, zip_get_error(zip_));
  return Member{name, static_cast<uint64_t>(index), st.size};
}

void ZipArchive::read(const Member& m,
                      const std::function<void(const uint8_t*, size_t)>& take) const {
  zip_file_t* file = zip_fopen_index(zip_, m.index, 0);
  if (file == nullptr) refuse(m.name, zip_get_error(zip_));
  const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(file, zip_fclose);
  std::vector<uint8_t> piece(1 << 20);
  // libzip holds a deflated member to its CRC, not to its size: it may
  // inflate to far more, or less, than its header says.
  uint64_t done = 0;
  for (zip_int64_t n; (n = zip_fread(file, piece.data(), piece.size())) != 0;) {
    if (n < 0) refuse(m.name, zip_file_get_error(file));
    done += static_cast<uint64_t>(n);
    if (done > m.size) bad(m.name + " holds more than its zip header says");
    take(piece.data(), static_cast<size_t>(n));
  }
  if (done < m.size) bad(m.name + " holds less than its zip header says");
}

std::string ZipArchive::read_small(const Member& m, size_t limit) const {
  if (m.size > limit) bad(m.name + " is larger than it can be");
  std::string text;
  read(m,
       [&](const uint8_t* data, size_t n) { text.append(reinterpret_cast<const char*>(data), n); });
  return text;
}

}  // namespace check

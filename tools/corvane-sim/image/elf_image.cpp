#include "image/elf_image.h"

#include <cxxabi.h>
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "input_file.h"

namespace sim {

namespace {

std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(v));
  return buf;
}

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                           std::free);
  return status == 0 && d ? std::string(d.get()) : std::string(name);
}

ElfResult failure(std::string message) {
  ElfResult r;
  r.error = std::move(message);
  return r;
}

// Limits no image for the chip comes near: what a damaged or hostile file
// may claim is bounded by them before anything is read.
constexpr uint32_t kMaxProgramHeaders = 256;
constexpr uint64_t kMaxSymbolBytes = uint64_t{64} << 20;  // a symbol table or its names

// The file being read: only the parts asked for, each checked against its
// size.
class Reader {
 public:
  Reader(int fd, uint64_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}
  ~Reader() { close(fd_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  uint64_t size() const { return size_; }
  // Whether [offset, offset + n) lies in the file.
  bool holds(uint64_t offset, uint64_t n) const { return offset <= size_ && n <= size_ - offset; }
  // Reads n bytes at offset into `out`: "" or why not.
  std::string read(uint64_t offset, size_t n, void* out) const {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
      const ssize_t k = pread(fd_, p, n, static_cast<off_t>(offset));
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) return path_ + ": " + std::strerror(errno);
      if (k == 0) return path_ + " is cut short (it shrank while read)";
      p += k;
      n -= static_cast<size_t>(k);
      offset += static_cast<uint64_t>(k);
    }
    return {};
  }

 private:
  int fd_;
  uint64_t size_;
  std::string path_;
};

// The bytes of section `sh`, if it lies in the file and is not beyond `max`.
std::optional<std::vector<char>> section_bytes(const Reader& f, const Elf32_Shdr& sh,
                                               uint64_t max) {
  if (sh.sh_type == SHT_NOBITS || sh.sh_size > max || !f.holds(sh.sh_offset, sh.sh_size))
    return std::nullopt;
  std::vector<char> bytes(sh.sh_size);
  if (!f.read(sh.sh_offset, bytes.size(), bytes.data()).empty()) return std::nullopt;
  return bytes;
}

// The functions and objects of the symbol tables, by address; "" or why the
// section headers cannot be read. A symbol table that cannot be read is
// passed over: symbols only name addresses in messages.
std::string read_symbols(const Reader& f, const Elf32_Ehdr& eh, const std::string& path,
                         ElfImage& image) {
  if (eh.e_shnum == 0 || eh.e_shoff == 0) return {};
  if (eh.e_shentsize != sizeof(Elf32_Shdr))
    return path + ": section headers of " + std::to_string(eh.e_shentsize) + " bytes, not " +
           std::to_string(sizeof(Elf32_Shdr));
  const uint64_t table = uint64_t{eh.e_shnum} * sizeof(Elf32_Shdr);
  if (!f.holds(eh.e_shoff, table))
    return path + " is cut short: its section headers (offset " + std::to_string(eh.e_shoff) +
           ", " + std::to_string(table) + " bytes) lie beyond its end (" +
           std::to_string(f.size()) + " bytes)";
  std::vector<Elf32_Shdr> sections(eh.e_shnum);
  if (std::string e = f.read(eh.e_shoff, table, sections.data()); !e.empty()) return e;
  for (const Elf32_Shdr& sh : sections) {
    if (sh.sh_type != SHT_SYMTAB || sh.sh_entsize != sizeof(Elf32_Sym) ||
        sh.sh_link >= sections.size())
      continue;
    const auto syms = section_bytes(f, sh, kMaxSymbolBytes);
    const auto names = section_bytes(f, sections[sh.sh_link], kMaxSymbolBytes);
    if (!syms || !names) continue;
    for (size_t k = 0; k + sizeof(Elf32_Sym) <= syms->size(); k += sizeof(Elf32_Sym)) {
      Elf32_Sym sym;
      std::memcpy(&sym, syms->data() + k, sizeof sym);
      const int type = ELF32_ST_TYPE(sym.st_info);
      if ((type != STT_FUNC && type != STT_OBJECT) || sym.st_shndx == SHN_UNDEF) continue;
      if (sym.st_name >= names->size()) continue;
      const char* name = names->data() + sym.st_name;
      const size_t len = strnlen(name, names->size() - sym.st_name);
      if (len == 0 || len == names->size() - sym.st_name) continue;  // empty, or unterminated
      // Thumb functions have bit 0 set in their address.
      const uint32_t address = type == STT_FUNC ? sym.st_value & ~1u : sym.st_value;
      image.symbols.push_back(
          {address, sym.st_size, demangle(name), ELF32_ST_BIND(sym.st_info) == STB_WEAK});
    }
  }
  std::sort(image.symbols.begin(), image.symbols.end(),
            [](const auto& a, const auto& b) { return a.address < b.address; });
  return {};
}

// The ELF header, checked: "" or why the file is not an image for the chip.
std::string read_header(const Reader& f, const std::string& path, Elf32_Ehdr& eh) {
  unsigned char ident[EI_NIDENT] = {};
  const size_t have = static_cast<size_t>(std::min<uint64_t>(f.size(), EI_NIDENT));
  if (std::string e = f.read(0, have, ident); !e.empty()) return e;
  if (have < SELFMAG || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
    return path + " is not an ELF file";
  if (have < EI_NIDENT || ident[EI_CLASS] != ELFCLASS32 || ident[EI_DATA] != ELFDATA2LSB)
    return path + " is not a 32-bit little-endian ARM ELF";
  if (f.size() < sizeof eh)
    return path + " is cut short: " + std::to_string(f.size()) + " bytes, less than its " +
           std::to_string(sizeof eh) + "-byte ELF header";
  if (std::string e = f.read(0, sizeof eh, &eh); !e.empty()) return e;
  if (eh.e_machine != EM_ARM) return path + " is not a 32-bit little-endian ARM ELF";
  if (eh.e_type != ET_EXEC) return path + " is not an executable (linked) ELF";
  return {};
}

// The program headers, checked against the file: "" or the reason.
std::string read_program_headers(const Reader& f, const Elf32_Ehdr& eh, const std::string& path,
                                 std::vector<Elf32_Phdr>& headers) {
  if (eh.e_phnum == 0) return path + " has no program headers: nothing to load into flash";
  if (eh.e_phentsize != sizeof(Elf32_Phdr))
    return path + ": program headers of " + std::to_string(eh.e_phentsize) + " bytes, not " +
           std::to_string(sizeof(Elf32_Phdr)) + " as a 32-bit ELF's are";
  if (eh.e_phnum > kMaxProgramHeaders)
    return path + ": " + std::to_string(eh.e_phnum) + " program headers, more than the " +
           std::to_string(kMaxProgramHeaders) + " an image for the chip may have";
  const uint64_t table = uint64_t{eh.e_phnum} * sizeof(Elf32_Phdr);
  if (!f.holds(eh.e_phoff, table))
    return path + " is cut short: its program headers (offset " + std::to_string(eh.e_phoff) +
           ", " + std::to_string(table) + " bytes) lie beyond its end (" +
           std::to_string(f.size()) + " bytes)";
  headers.resize(eh.e_phnum);
  return f.read(eh.e_phoff, table, headers.data());
}

// The loadable segments' bytes, each in flash, none over another: "" or
// the reason.
std::string read_segments(const Reader& f, const std::vector<Elf32_Phdr>& headers,
                          const std::string& path, uint32_t flash_base, uint32_t flash_size,
                          ElfImage& image) {
  for (const Elf32_Phdr& ph : headers) {
    if (ph.p_type != PT_LOAD) continue;
    if (ph.p_filesz > ph.p_memsz)
      return path + ": a segment at " + hex(ph.p_paddr) + " has " + std::to_string(ph.p_filesz) +
             " bytes in the file, more than its " + std::to_string(ph.p_memsz) + " in memory";
    if (ph.p_filesz == 0) continue;
    if (!f.holds(ph.p_offset, ph.p_filesz))
      return path + " is cut short: a segment lies beyond the end of the file (" +
             std::to_string(ph.p_filesz) + " bytes at offset " + std::to_string(ph.p_offset) +
             ", the file " + std::to_string(f.size()) + " bytes)";
    // The load (physical) address: .data is programmed into flash and copied at reset.
    if (ph.p_paddr < flash_base || ph.p_paddr - flash_base > flash_size ||
        ph.p_filesz > flash_size - (ph.p_paddr - flash_base))
      return path + ": " + std::to_string(ph.p_filesz) + " bytes to load at " + hex(ph.p_paddr) +
             ", outside flash (" + hex(flash_base) + ", " + std::to_string(flash_size / 1024) +
             " KiB)";
    for (const ElfImage::Segment& other : image.segments)
      if (ph.p_paddr < other.address + other.bytes.size() &&
          other.address < ph.p_paddr + ph.p_filesz)
        return path + ": the segments at " + hex(other.address) + " (" +
               std::to_string(other.bytes.size()) + " bytes) and " + hex(ph.p_paddr) + " (" +
               std::to_string(ph.p_filesz) + " bytes) overlap in flash";
    // All in flash and none over another: at most the flash's size is read.
    ElfImage::Segment seg;
    seg.address = ph.p_paddr;
    seg.bytes.resize(ph.p_filesz);
    if (std::string e = f.read(ph.p_offset, ph.p_filesz, seg.bytes.data()); !e.empty()) return e;
    image.segments.push_back(std::move(seg));
  }
  if (image.segments.empty()) return path + " has nothing to load into flash";
  return {};
}

}  // namespace

std::string ElfImage::symbolize(uint32_t address) const {
  // The innermost symbol that covers the address; of aliases, the strong one.
  const Symbol* best = nullptr;
  for (const Symbol& s : symbols) {
    if (s.address > address) break;
    const uint32_t off = address - s.address;
    if (off != 0 && off >= s.size) continue;
    if (best == nullptr || s.address > best->address || (best->weak && !s.weak)) best = &s;
  }
  if (best == nullptr) return "";
  if (best->address == address) return best->name;
  char buf[16];
  std::snprintf(buf, sizeof buf, "+0x%X", address - best->address);
  return best->name + buf;
}

ElfResult load_elf(const std::string& path, uint32_t flash_base, uint32_t flash_size) {
  std::string error;
  const int fd = open_regular_file(path, error);
  if (fd < 0) return failure("cannot read " + path + ": " + error);
  struct stat st;
  const uint64_t size = fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  const Reader f(fd, size, path);
  Elf32_Ehdr eh;
  std::vector<Elf32_Phdr> headers;
  ElfImage image;
  if (error = read_header(f, path, eh); !error.empty()) return failure(error);
  if (error = read_program_headers(f, eh, path, headers); !error.empty()) return failure(error);
  if (error = read_segments(f, headers, path, flash_base, flash_size, image); !error.empty())
    return failure(error);
  if (error = read_symbols(f, eh, path, image); !error.empty()) return failure(error);
  ElfResult r;
  r.image = std::move(image);
  return r;
}

}  // namespace sim

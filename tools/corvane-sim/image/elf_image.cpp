#include "image/elf_image.h"

#include <cxxabi.h>
#include <gelf.h>
#include <libelf.h>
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
// may claim is bounded by them before libelf is asked for it.
constexpr uint32_t kMaxProgramHeaders = 256;
constexpr uint64_t kMaxSymbolBytes = uint64_t{64} << 20;  // a symbol table or its names

// The image mapped by libelf: pages are read only where touched.
struct File {
  std::string path;
  int fd = -1;
  uint64_t size = 0;
  Elf* elf = nullptr;
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (elf != nullptr) elf_end(elf);
    if (fd >= 0) close(fd);
  }
};

// "" if `bytes` at `offset` lie in the file, or why not: libelf would cut
// such a table to what the file holds, or drop it, without a word.
std::string table_in_file(const File& f, const char* what, uint64_t offset, uint64_t bytes) {
  if (offset <= f.size && bytes <= f.size - offset) return {};
  return f.path + " is cut short: its " + what + " (offset " + std::to_string(offset) + ", " +
         std::to_string(bytes) + " bytes) lie beyond its end (" + std::to_string(f.size) +
         " bytes)";
}

// Why libelf does not take `head`, the file's first bytes, for an ELF it
// can read, in the words of the identification's first wrong byte.
std::string refusal(const File& f, const unsigned char* head, size_t n) {
  if (n < SELFMAG || std::memcmp(head, ELFMAG, SELFMAG) != 0) return f.path + " is not an ELF file";
  if (n < EI_NIDENT || head[EI_CLASS] != ELFCLASS32 || head[EI_DATA] != ELFDATA2LSB)
    return f.path + " is not a 32-bit little-endian ARM ELF";
  if (head[EI_VERSION] != EV_CURRENT)
    return f.path + ": ELF version " + std::to_string(head[EI_VERSION]) + ", not " +
           std::to_string(EV_CURRENT);
  if (n < sizeof(Elf32_Ehdr))
    return f.path + " is cut short: " + std::to_string(n) + " bytes, less than its " +
           std::to_string(sizeof(Elf32_Ehdr)) + "-byte ELF header";
  return f.path + ": " + elf_errmsg(-1);
}

// The ELF header, checked: "" or why the file is not an image for the chip.
// libelf reads it from its own bytes first: elf_begin on the file sets up
// a descriptor for every section the header counts, and with e_shnum 0 the
// count is section 0's size field, as many as the file has room for (10 GB
// of memory for a padded 2 GB file).
std::string read_header(const File& f, GElf_Ehdr& eh) {
  unsigned char head[sizeof(Elf64_Ehdr)];
  const ssize_t n = pread(f.fd, head, sizeof head, 0);
  if (n < 0) return f.path + ": " + std::strerror(errno);
  Elf* elf = elf_memory(reinterpret_cast<char*>(head), static_cast<size_t>(n));
  const std::string why =
      elf != nullptr && elf_kind(elf) == ELF_K_ELF && gelf_getehdr(elf, &eh) != nullptr
          ? ""
          : refusal(f, head, static_cast<size_t>(n));
  elf_end(elf);
  if (!why.empty()) return why;
  if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
      eh.e_machine != EM_ARM)
    return f.path + " is not a 32-bit little-endian ARM ELF";
  if (eh.e_type != ET_EXEC) return f.path + " is not an executable (linked) ELF";
  if (eh.e_shnum == 0 && eh.e_shoff != 0)
    return f.path + ": " + std::to_string(SHN_LORESERVE) +
           " sections or more (e_shnum 0), more than an image for the chip may have";
  return {};
}

// The program headers, checked against the file: "" or the reason.
std::string read_program_headers(const File& f, const GElf_Ehdr& eh,
                                 std::vector<GElf_Phdr>& headers) {
  if (eh.e_phnum == 0) return f.path + " has no program headers: nothing to load into flash";
  if (eh.e_phentsize != sizeof(Elf32_Phdr))
    return f.path + ": program headers of " + std::to_string(eh.e_phentsize) + " bytes, not " +
           std::to_string(sizeof(Elf32_Phdr)) + " as a 32-bit ELF's are";
  if (eh.e_phnum > kMaxProgramHeaders)
    return f.path + ": " + std::to_string(eh.e_phnum) + " program headers, more than the " +
           std::to_string(kMaxProgramHeaders) + " an image for the chip may have";
  if (std::string e =
          table_in_file(f, "program headers", eh.e_phoff, uint64_t{eh.e_phnum} * eh.e_phentsize);
      !e.empty())
    return e;
  size_t count = 0;
  if (elf_getphdrnum(f.elf, &count) != 0) return f.path + ": " + elf_errmsg(-1);
  headers.resize(count);
  for (size_t k = 0; k < count; ++k)
    if (gelf_getphdr(f.elf, static_cast<int>(k), &headers[k]) == nullptr)
      return f.path + ": " + elf_errmsg(-1);
  return {};
}

// The loadable segments' bytes, each in flash, none over another: "" or
// the reason.
std::string read_segments(const File& f, const std::vector<GElf_Phdr>& headers, uint32_t flash_base,
                          uint32_t flash_size, ElfImage& image) {
  for (const GElf_Phdr& ph : headers) {
    if (ph.p_type != PT_LOAD) continue;
    if (ph.p_filesz > ph.p_memsz)
      return f.path + ": a segment at " + hex(ph.p_paddr) + " has " + std::to_string(ph.p_filesz) +
             " bytes in the file, more than its " + std::to_string(ph.p_memsz) + " in memory";
    if (ph.p_filesz == 0) continue;
    if (ph.p_offset > f.size || ph.p_filesz > f.size - ph.p_offset)
      return f.path + " is cut short: a segment lies beyond the end of the file (" +
             std::to_string(ph.p_filesz) + " bytes at offset " + std::to_string(ph.p_offset) +
             ", the file " + std::to_string(f.size) + " bytes)";
    // The load (physical) address: .data is programmed into flash and copied at reset.
    if (ph.p_paddr < flash_base || ph.p_paddr - flash_base > flash_size ||
        ph.p_filesz > flash_size - (ph.p_paddr - flash_base))
      return f.path + ": " + std::to_string(ph.p_filesz) + " bytes to load at " + hex(ph.p_paddr) +
             ", outside flash (" + hex(flash_base) + ", " + std::to_string(flash_size / 1024) +
             " KiB)";
    for (const ElfImage::Segment& other : image.segments)
      if (ph.p_paddr < other.address + other.bytes.size() &&
          other.address < ph.p_paddr + ph.p_filesz)
        return f.path + ": the segments at " + hex(other.address) + " (" +
               std::to_string(other.bytes.size()) + " bytes) and " + hex(ph.p_paddr) + " (" +
               std::to_string(ph.p_filesz) + " bytes) overlap in flash";
    // All in flash and none over another: at most the flash's size is touched.
    const Elf_Data* chunk =
        elf_getdata_rawchunk(f.elf, static_cast<int64_t>(ph.p_offset), ph.p_filesz, ELF_T_BYTE);
    if (chunk == nullptr) return f.path + ": " + elf_errmsg(-1);
    const auto* bytes = static_cast<const uint8_t*>(chunk->d_buf);
    image.segments.push_back(
        {static_cast<uint32_t>(ph.p_paddr), std::vector<uint8_t>(bytes, bytes + chunk->d_size)});
  }
  if (image.segments.empty()) return f.path + " has nothing to load into flash";
  return {};
}

// The header of `scn`, if there is one and its section is no larger than a
// symbol table or its names may be.
std::optional<GElf_Shdr> bounded_section(Elf_Scn* scn) {
  GElf_Shdr sh;
  if (scn == nullptr || gelf_getshdr(scn, &sh) == nullptr || sh.sh_size > kMaxSymbolBytes)
    return std::nullopt;
  return sh;
}

// The functions and objects of the symbol tables, by address; "" or why the
// section headers cannot be read. A symbol table that cannot be read is
// passed over: symbols only name addresses in messages.
std::string read_symbols(const File& f, const GElf_Ehdr& eh, ElfImage& image) {
  if (eh.e_shnum == 0 || eh.e_shoff == 0) return {};
  if (eh.e_shentsize != sizeof(Elf32_Shdr))
    return f.path + ": section headers of " + std::to_string(eh.e_shentsize) + " bytes, not " +
           std::to_string(sizeof(Elf32_Shdr));
  if (std::string e =
          table_in_file(f, "section headers", eh.e_shoff, uint64_t{eh.e_shnum} * eh.e_shentsize);
      !e.empty())
    return e;
  for (Elf_Scn* scn = elf_nextscn(f.elf, nullptr); scn != nullptr; scn = elf_nextscn(f.elf, scn)) {
    const std::optional<GElf_Shdr> sh = bounded_section(scn);
    if (!sh || sh->sh_type != SHT_SYMTAB || sh->sh_entsize != sizeof(Elf32_Sym) ||
        !bounded_section(elf_getscn(f.elf, sh->sh_link)))
      continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (data == nullptr) continue;
    const size_t count = data->d_size / sizeof(Elf32_Sym);
    for (size_t k = 0; k < count; ++k) {
      GElf_Sym sym;
      if (gelf_getsym(data, static_cast<int>(k), &sym) == nullptr) continue;
      const int type = GELF_ST_TYPE(sym.st_info);
      if ((type != STT_FUNC && type != STT_OBJECT) || sym.st_shndx == SHN_UNDEF) continue;
      // Null when the name is not a terminated string inside the names.
      const char* name = elf_strptr(f.elf, sh->sh_link, sym.st_name);
      if (name == nullptr || *name == '\0') continue;
      // Thumb functions have bit 0 set in their address.
      const auto address =
          static_cast<uint32_t>(type == STT_FUNC ? sym.st_value & ~uint64_t{1} : sym.st_value);
      image.symbols.push_back({address, static_cast<uint32_t>(sym.st_size), demangle(name),
                               GELF_ST_BIND(sym.st_info) == STB_WEAK});
    }
  }
  std::sort(image.symbols.begin(), image.symbols.end(),
            [](const auto& a, const auto& b) { return a.address < b.address; });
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
  if (elf_version(EV_CURRENT) == EV_NONE) return failure("libelf is out of date");
  File f;
  f.path = path;
  std::string error;
  f.fd = open_regular_file(path, error);
  if (f.fd < 0) return failure("cannot read " + path + ": " + error);
  struct stat st;
  f.size = fstat(f.fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  GElf_Ehdr eh;
  std::vector<GElf_Phdr> headers;
  ElfImage image;
  if (error = read_header(f, eh); !error.empty()) return failure(error);
  f.elf = elf_begin(f.fd, ELF_C_READ, nullptr);
  if (f.elf == nullptr) return failure(path + ": " + elf_errmsg(-1));
  if (error = read_program_headers(f, eh, headers); !error.empty()) return failure(error);
  if (error = read_segments(f, headers, flash_base, flash_size, image); !error.empty())
    return failure(error);
  if (error = read_symbols(f, eh, image); !error.empty()) return failure(error);
  ElfResult r;
  r.image = std::move(image);
  return r;
}

}  // namespace sim

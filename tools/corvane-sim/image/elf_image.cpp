#include "image/elf_image.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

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

struct File {
  int fd = -1;
  Elf* elf = nullptr;
  ~File() {
    if (elf != nullptr) elf_end(elf);
    if (fd >= 0) close(fd);
  }
};

ElfResult failure(std::string message) {
  ElfResult r;
  r.error = std::move(message);
  return r;
}

void read_symbols(Elf* elf, ElfImage& image) {
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr sh;
    if (gelf_getshdr(scn, &sh) == nullptr || sh.sh_type != SHT_SYMTAB || sh.sh_entsize == 0)
      continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (data == nullptr) continue;
    const size_t count = sh.sh_size / sh.sh_entsize;
    for (size_t k = 0; k < count; ++k) {
      GElf_Sym sym;
      if (gelf_getsym(data, static_cast<int>(k), &sym) == nullptr) continue;
      const int type = GELF_ST_TYPE(sym.st_info);
      if ((type != STT_FUNC && type != STT_OBJECT) || sym.st_shndx == SHN_UNDEF) continue;
      const char* name = elf_strptr(elf, sh.sh_link, sym.st_name);
      if (name == nullptr || *name == '\0') continue;
      // Thumb functions have bit 0 set in their address.
      const auto address =
          static_cast<uint32_t>(type == STT_FUNC ? sym.st_value & ~1ull : sym.st_value);
      image.symbols.push_back({address, static_cast<uint32_t>(sym.st_size), demangle(name),
                               GELF_ST_BIND(sym.st_info) == STB_WEAK});
    }
  }
  std::sort(image.symbols.begin(), image.symbols.end(),
            [](const auto& a, const auto& b) { return a.address < b.address; });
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
  f.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return failure("cannot read " + path + ": " + std::strerror(errno));
  f.elf = elf_begin(f.fd, ELF_C_READ, nullptr);
  if (f.elf == nullptr || elf_kind(f.elf) != ELF_K_ELF)
    return failure(path + " is not an ELF file");
  GElf_Ehdr eh;
  if (gelf_getehdr(f.elf, &eh) == nullptr) return failure(path + ": " + elf_errmsg(-1));
  if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
      eh.e_machine != EM_ARM)
    return failure(path + " is not a 32-bit little-endian ARM ELF");
  if (eh.e_type != ET_EXEC) return failure(path + " is not an executable (linked) ELF");

  size_t file_size = 0;
  const char* raw = elf_rawfile(f.elf, &file_size);
  size_t count = 0;
  if (raw == nullptr || elf_getphdrnum(f.elf, &count) != 0)
    return failure(path + ": " + elf_errmsg(-1));
  ElfImage image;
  for (size_t k = 0; k < count; ++k) {
    GElf_Phdr ph;
    if (gelf_getphdr(f.elf, static_cast<int>(k), &ph) == nullptr)
      return failure(path + ": " + elf_errmsg(-1));
    if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
    if (ph.p_offset > file_size || ph.p_filesz > file_size - ph.p_offset)
      return failure(path + ": a segment lies beyond the end of the file");
    // The load (physical) address: .data is programmed into flash and copied at reset.
    if (ph.p_paddr < flash_base || ph.p_paddr - flash_base > flash_size ||
        ph.p_filesz > flash_size - (ph.p_paddr - flash_base))
      return failure(path + ": " + std::to_string(ph.p_filesz) + " bytes to load at " +
                     hex(ph.p_paddr) + ", outside flash (" + hex(flash_base) + ", " +
                     std::to_string(flash_size / 1024) + " KiB)");
    ElfImage::Segment seg;
    seg.address = static_cast<uint32_t>(ph.p_paddr);
    seg.bytes.assign(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz);
    image.segments.push_back(std::move(seg));
  }
  if (image.segments.empty()) return failure(path + " has nothing to load into flash");
  read_symbols(f.elf, image);
  ElfResult r;
  r.image = std::move(image);
  return r;
}

}  // namespace sim

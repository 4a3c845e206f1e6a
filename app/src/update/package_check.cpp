#include "update/package_check.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/file_pieces.h"

namespace zelvor_app::update {

namespace fs = std::filesystem;
using vxr_core::Error;
using vxr_core::Status;

namespace {

// As many links as the system follows in one path before it gives up (ELOOP).
constexpr int MAX_LINKS_FOLLOWED = 40;
// More program headers than any real program has: a header claiming more is not read.
constexpr std::uint16_t MAX_PROGRAM_HEADERS = 4096;

// What the ELF header of a file says, as far as starting it goes.
struct ElfIdentity {
  unsigned char word_size = 0;   // ELFCLASS32 or ELFCLASS64
  unsigned char byte_order = 0;  // ELFDATA2LSB or ELFDATA2MSB
  std::uint16_t machine = 0;
  std::uint16_t type = 0;
  bool has_interpreter = false;  // a PT_INTERP header: a dynamically linked program
};

// Reads exactly `size` bytes at `offset`; false when the file is shorter or a read fails.
bool read_at(int fd, void* out, std::size_t size, off_t offset) {
  auto* at = static_cast<char*>(out);
  while (size > 0) {
    const ssize_t n = ::pread(fd, at, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// The identity of the file at `path`; none when it cannot be read or is no ELF file. Machine,
// type and interpreter are read only from a 64-bit file in this machine's byte order (the
// others differ from the running program already in word size or byte order).
std::optional<ElfIdentity> read_elf_identity(const fs::path& path) {
  vxr_core::io::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  Elf64_Ehdr header{};
  if (!read_at(fd.get(), header.e_ident, EI_NIDENT, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    return std::nullopt;
  }
  ElfIdentity id;
  id.word_size = header.e_ident[EI_CLASS];
  id.byte_order = header.e_ident[EI_DATA];
  const unsigned char native_order = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  if (id.word_size != ELFCLASS64 || id.byte_order != native_order) return id;
  if (!read_at(fd.get(), &header, sizeof header, 0)) return std::nullopt;
  id.machine = header.e_machine;
  id.type = header.e_type;
  if (header.e_phentsize == sizeof(Elf64_Phdr) && header.e_phnum <= MAX_PROGRAM_HEADERS) {
    for (std::uint16_t i = 0; i < header.e_phnum && !id.has_interpreter; ++i) {
      Elf64_Phdr program_header{};
      const auto offset = static_cast<off_t>(header.e_phoff + std::uint64_t{i} * sizeof(Elf64_Phdr));
      if (!read_at(fd.get(), &program_header, sizeof program_header, offset)) break;
      id.has_interpreter = program_header.p_type == PT_INTERP;
    }
  }
  return id;
}

// Why the ELF identity `id` cannot run beside the running program `self`, if it cannot.
std::optional<std::string> machine_mismatch(const ElfIdentity& id, const ElfIdentity& self) {
  if (id.word_size != self.word_size || id.byte_order != self.byte_order || id.machine != self.machine) {
    return "it is built for another kind of machine";
  }
  return std::nullopt;
}

Error not_usable(std::string_view what, std::string_view why) {
  return Error{"the update package's " + std::string(what) + " cannot run on this computer: " + std::string(why)};
}

// Whether the link at `link` (a path inside `root`) resolves inside `root`, followed as the
// system follows links but with `root` as the top of the tree: a ".." above it, an absolute
// target or a loop leaves. A part that does not exist is taken as written.
bool link_stays_inside(const fs::path& root, const fs::path& link) {
  std::vector<std::string> reached;  // the folders walked into, from the root
  std::deque<std::string> rest;      // the parts still to walk
  for (const auto& part : link) rest.push_back(part.string());
  int followed = 0;
  while (!rest.empty()) {
    const std::string part = std::move(rest.front());
    rest.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (reached.empty()) return false;
      reached.pop_back();
      continue;
    }
    reached.push_back(part);
    fs::path here = root;
    for (const auto& r : reached) here /= r;
    struct stat st {};
    if (::lstat(here.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    std::error_code ec;
    const fs::path target = fs::read_symlink(here, ec);
    if (ec || target.is_absolute() || ++followed > MAX_LINKS_FOLLOWED) return false;
    reached.pop_back();
    std::vector<std::string> target_parts;
    for (const auto& t : target) target_parts.push_back(t.string());
    rest.insert(rest.begin(), target_parts.begin(), target_parts.end());
  }
  return true;
}

Status check_links(const fs::path& root) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_symlink(type_ec)) continue;
    const fs::path inside = it->path().lexically_relative(root);
    if (!link_stays_inside(root, inside)) {
      std::error_code read_ec;
      return Error{"the update package holds a link that leaves it: " + inside.string() + " -> " +
                   fs::read_symlink(it->path(), read_ec).string()};
    }
  }
  if (ec) return vxr_core::io::errno_error("cannot read the unpacked update in", root, ec.value());
  return {};
}

Status check_program(const fs::path& root, const ElfIdentity& self) {
  const fs::path path = root / PACKAGE_PROGRAM;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return Error{"the update package holds no " + std::string(PACKAGE_PROGRAM) + " program"};
  }
  const auto id = read_elf_identity(path);
  if (!id) return not_usable(PACKAGE_PROGRAM, "it is not a compiled program (a script or another kind of file)");
  if (auto why = machine_mismatch(*id, self)) return not_usable(PACKAGE_PROGRAM, *why);
  if (id->type != ET_EXEC && !(id->type == ET_DYN && id->has_interpreter)) {
    return not_usable(PACKAGE_PROGRAM, "it is not an executable program");
  }
  return {};
}

Status check_program_library(const fs::path& root, const ElfIdentity& self) {
  const fs::path path = root / PACKAGE_PROGRAM_LIBRARY;
  // A link is followed here: every link of the package was found to stay inside it.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Error{"the update package holds no program library " + std::string(PACKAGE_PROGRAM_LIBRARY)};
  }
  const auto id = read_elf_identity(path);
  if (!id) return not_usable(PACKAGE_PROGRAM_LIBRARY, "it is not a compiled library");
  if (auto why = machine_mismatch(*id, self)) return not_usable(PACKAGE_PROGRAM_LIBRARY, *why);
  if (id->type != ET_DYN) return not_usable(PACKAGE_PROGRAM_LIBRARY, "it is not a shared library");
  return {};
}

}  // namespace

Status check_package_contents(const fs::path& root) {
  const auto self = read_elf_identity("/proc/self/exe");
  if (!self) return Error{"cannot read the running program through /proc/self/exe to compare the update with it"};
  if (auto links = check_links(root); !links.ok()) return links;
  if (auto program = check_program(root, *self); !program.ok()) return program;
  if (auto library = check_program_library(root, *self); !library.ok()) return library;
  struct stat st {};
  const fs::path shared = root / PACKAGE_SHARED_FILES;
  if (::lstat(shared.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Error{"the update package holds no " + std::string(PACKAGE_SHARED_FILES) + " folder"};
  }
  return {};
}

}  // namespace zelvor_app::update

// Whether a file may be handed to the dynamic loader at all: an ELF shared
// object of this core's own target whose program header table, loadable
// segments and dynamic segment all lie within the file.
//
// The loader maps segments straight from the file; a page of a segment that
// lies past the end of a file cut short (a half-finished copy, a full disk)
// raises SIGBUS inside dlopen, which no caller can catch. Files that fail
// this check are never opened as libraries.
//
// The target is chosen at compile time: 64-bit little-endian x86-64 objects
// for an x86_64 core, 32-bit little-endian i386 objects for an i386 core.
// A file of the other target is refused with a reason that says so.
//
// The check reads the headers only and trusts nothing in them: every offset
// and size is compared with the file size without overflowing. It cannot see
// a file that changes between the check and dlopen. Pure functions of bytes
// plus one reader of a file; all may be called from any thread.
#pragma once

#include <elf.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zv {

#if defined(__x86_64__)
using ElfHeader = Elf64_Ehdr;
using ElfProgramHeader = Elf64_Phdr;
inline constexpr unsigned char kElfClass = ELFCLASS64;
inline constexpr uint16_t kElfMachine = EM_X86_64;
#elif defined(__i386__)
using ElfHeader = Elf32_Ehdr;
using ElfProgramHeader = Elf32_Phdr;
inline constexpr unsigned char kElfClass = ELFCLASS32;
inline constexpr uint16_t kElfMachine = EM_386;
#else
#error "the ELF check knows the x86_64 and i386 targets only"
#endif

// Why a file is refused: one line of text, no file name in it. No value
// means the file may be opened.
using ElfRefusal = std::optional<std::string>;

// Where the program header table lies, as an ELF header of this target
// says: size is entries times the entry size, as 64-bit numbers.
struct ElfTableSpan {
    uint64_t offset = 0;
    uint64_t size = 0;
};

// The table's place from the file's first bytes; none when they hold no
// whole ELF header of this target (CheckElfHeaders then says why).
std::optional<ElfTableSpan> ProgramHeaderTableSpan(std::span<const uint8_t> header);

// The whole check. header: the file's first bytes (sizeof(ElfHeader), or
// all of a shorter file); table: the bytes at the span above, or empty when
// there is no span or it does not lie within the file; fileSize: the size
// of the file.
ElfRefusal CheckElfHeaders(std::span<const uint8_t> header, std::span<const uint8_t> table, uint64_t fileSize);

// The whole check over a file held in memory in full.
ElfRefusal CheckElfImage(std::span<const uint8_t> file);

// The whole check over the file at path (a regular file, or a link to
// one), read by its headers with pread; the file is never mapped.
ElfRefusal CheckElfFile(const std::string& path);

}  // namespace zv

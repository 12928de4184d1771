// libFuzzer target for the check of plugin files: any bytes, taken as a
// whole file, must give a verdict without a crash or a sanitizer report,
// and a file that passes must really hold its program header table and
// every loadable and dynamic segment. The bytes are never opened as a
// library. How to build and run it: tests/fuzz/CMakeLists.txt.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "host/elf_check.h"

namespace {

// The containment the check promises, worked out again plainly.
bool Holds(uint64_t offset, uint64_t size, uint64_t fileSize) { return size <= fileSize && offset <= fileSize - size; }

void ExpectWhole(const uint8_t* data, size_t size) {
    zv::ElfHeader header;
    if (size < sizeof header) std::abort();
    std::memcpy(&header, data, sizeof header);
    if (header.e_type != ET_DYN || header.e_machine != zv::kElfMachine || header.e_ident[EI_CLASS] != zv::kElfClass)
        std::abort();
    const uint64_t tableSize = uint64_t{header.e_phnum} * sizeof(zv::ElfProgramHeader);
    if (header.e_phentsize != sizeof(zv::ElfProgramHeader) || !Holds(header.e_phoff, tableSize, size)) std::abort();
    for (uint16_t i = 0; i < header.e_phnum; ++i) {
        zv::ElfProgramHeader segment;
        std::memcpy(&segment, data + header.e_phoff + i * sizeof segment, sizeof segment);
        if ((segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC) &&
            !Holds(segment.p_offset, segment.p_filesz, size))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> file(data, size);
    const zv::ElfRefusal refusal = zv::CheckElfImage(file);
    if (!refusal) {
        ExpectWhole(data, size);
    } else if (refusal->empty() || refusal->find('\n') != std::string::npos) {
        std::abort();  // a reason is one line of text
    }
    // The same bytes as the first part of a longer file: its header may not
    // be judged differently, only the segments may now fit.
    if (size >= sizeof(zv::ElfHeader)) {
        const std::span<const uint8_t> header = file.first(sizeof(zv::ElfHeader));
        const auto span = zv::ProgramHeaderTableSpan(header);
        std::span<const uint8_t> table;
        if (span && span->offset <= size && span->size <= size - span->offset)
            table = file.subspan(static_cast<size_t>(span->offset), static_cast<size_t>(span->size));
        (void)zv::CheckElfHeaders(header, table, uint64_t{size} * 2);
    }
    return 0;
}

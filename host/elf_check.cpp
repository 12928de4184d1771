/*
 * Decides from a file's leading bytes and its program header table whether the parts to be mapped
 * lie inside the file, and words the first objection found. CheckElfImage slices those two pieces
 * from memory, while CheckElfFile reads them with pread; both pass them to CheckElfHeaders, so the
 * same rules apply either way. It checks the identification, then the header fields, the table's
 * place and the segments, each step relying on what the earlier ones established. Calls share no
 * state.
 */
#include "host/elf_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace zv {

namespace {

constexpr unsigned kTargetBits = kElfClass == ELFCLASS64 ? 64 : 32;
constexpr const char* kTargetMachineName = kElfMachine == EM_X86_64 ? "x86-64" : "i386";
// The largest table a header of this target can describe with entries of the right size.
constexpr uint64_t kLargestTable = uint64_t{PN_XNUM - 1} * sizeof(ElfProgramHeader);

// Owns an open file descriptor; closed on destruction.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same descriptor a second time, perhaps after its number had been
    // reused.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }

private:
    int fd_;
};

std::string Text(uint64_t value) { return std::to_string(value); }

// True when [offset, offset + size) lies within a file of fileSize bytes;
// never overflows.
bool WithinFile(uint64_t offset, uint64_t size, uint64_t fileSize) {
    // Comparing size first keeps the subtraction from wrapping. With fileSize 100, size 16 and
    // offset 2^64 - 8, a plain sum would wrap to 8 and pass; here the offset is compared with 84
    // and fails.
    return size <= fileSize && offset <= fileSize - size;
}

// Takes a header of any length, even empty, and tests the length before indexing. The class must
// match before anyone copies the bytes into an ElfHeader, because the two classes lay out their
// fields differently.
ElfRefusal CheckIdentification(std::span<const uint8_t> header) {
    if (header.size() < SELFMAG || std::memcmp(header.data(), ELFMAG, SELFMAG) != 0) return "not an ELF file";
    if (header.size() < EI_NIDENT) return "truncated inside the ELF identification (" + Text(header.size()) + " bytes)";
    const unsigned char elfClass = header[EI_CLASS];
    if (elfClass != kElfClass) {
        if (elfClass == ELFCLASS32 || elfClass == ELFCLASS64)
            return std::string(elfClass == ELFCLASS32 ? "a 32-bit" : "a 64-bit") + " ELF file; this core loads " +
                   Text(kTargetBits) + "-bit plugins only";
        return "unknown ELF class " + Text(elfClass);
    }
    if (header[EI_DATA] != ELFDATA2LSB) return "not a little-endian ELF file";
    if (header[EI_VERSION] != EV_CURRENT) return "unknown ELF version " + Text(header[EI_VERSION]);
    return std::nullopt;
}

ElfRefusal CheckHeader(const ElfHeader& header) {
    if (header.e_type != ET_DYN) return "not a shared object (ELF type " + Text(header.e_type) + ")";
    if (header.e_machine != kElfMachine)
        return "built for ELF machine " + Text(header.e_machine) + "; this core loads " + kTargetMachineName +
               " plugins only";
    if (header.e_version != EV_CURRENT) return "unknown ELF version " + Text(header.e_version);
    if (header.e_phnum == 0) return "no program headers";
    // With this value the real entry count is kept in the first section header, which is not read
    // here.
    if (header.e_phnum == PN_XNUM) return "extended program header numbering is not supported";
    // CheckSegments steps through the table by sizeof(ElfProgramHeader), so any other entry size
    // would make it read fields from the wrong places.
    if (header.e_phentsize != sizeof(ElfProgramHeader))
        return "program header entries of " + Text(header.e_phentsize) + " bytes, not " +
               Text(sizeof(ElfProgramHeader));
    return std::nullopt;
}

ElfRefusal CheckSegments(std::span<const uint8_t> table, uint64_t fileSize) {
    const size_t count = table.size() / sizeof(ElfProgramHeader);
    size_t loadable = 0;
    for (size_t i = 0; i < count; ++i) {
        ElfProgramHeader segment;
        // Copied because the table is plain bytes with no promised alignment for the struct.
        std::memcpy(&segment, table.data() + i * sizeof segment, sizeof segment);
        const char* kind = segment.p_type == PT_LOAD ? "loadable" : segment.p_type == PT_DYNAMIC ? "dynamic" : nullptr;
        if (kind == nullptr) continue;
        if (segment.p_type == PT_LOAD) ++loadable;
        // The size in the file counts, not the size in memory, whose excess is zero-filled. A
        // segment of 512 bytes at offset 4096 needs a file of at least 4608 bytes.
        if (!WithinFile(segment.p_offset, segment.p_filesz, fileSize))
            return std::string("truncated: ") + kind + " segment " + Text(i) + " (" + Text(segment.p_filesz) +
                   " bytes at offset " + Text(segment.p_offset) + ") ends past the end of the file (" + Text(fileSize) +
                   " bytes)";
    }
    if (loadable == 0) return "no loadable segment";
    return std::nullopt;
}

}  // namespace

std::optional<ElfTableSpan> ProgramHeaderTableSpan(std::span<const uint8_t> header) {
    if (header.size() < sizeof(ElfHeader) || CheckIdentification(header)) return std::nullopt;
    ElfHeader fields;
    std::memcpy(&fields, header.data(), sizeof fields);
    // Widened before multiplying: two 16-bit fields would be promoted to int, and 65535 * 65535
    // overflows it.
    return ElfTableSpan{fields.e_phoff, uint64_t{fields.e_phnum} * fields.e_phentsize};
}

ElfRefusal CheckElfHeaders(std::span<const uint8_t> header, std::span<const uint8_t> table, uint64_t fileSize) {
    if (header.size() > fileSize) return "more header bytes than the file holds";
    if (ElfRefusal refusal = CheckIdentification(header)) return refusal;
    if (header.size() < sizeof(ElfHeader))
        return "truncated inside the ELF header (" + Text(fileSize) + " bytes, the header has " +
               Text(sizeof(ElfHeader)) + ")";
    ElfHeader fields;
    std::memcpy(&fields, header.data(), sizeof fields);
    if (ElfRefusal refusal = CheckHeader(fields)) return refusal;

    // Dereferencing holds because the identification and length, the two conditions for a span,
    // have passed above.
    const ElfTableSpan span = *ProgramHeaderTableSpan(header);
    // Must precede the table size test: callers leave the table empty when its span falls outside
    // the file, and this gives the accurate reason.
    if (!WithinFile(span.offset, span.size, fileSize))
        return "truncated: the program header table (" + Text(span.size) + " bytes at offset " + Text(span.offset) +
               ") ends past the end of the file (" + Text(fileSize) + " bytes)";
    if (table.size() != span.size) return "program header table not read in full";
    return CheckSegments(table, fileSize);
}

ElfRefusal CheckElfImage(std::span<const uint8_t> file) {
    const std::span<const uint8_t> header = file.first(std::min(file.size(), sizeof(ElfHeader)));
    std::span<const uint8_t> table;
    if (const std::optional<ElfTableSpan> span = ProgramHeaderTableSpan(header);
        span && WithinFile(span->offset, span->size, file.size()))
        table = file.subspan(static_cast<size_t>(span->offset), static_cast<size_t>(span->size));
    // An empty table needs no handling here, since CheckElfHeaders finds the reason from the
    // header and the file size.
    return CheckElfHeaders(header, table, file.size());
}

ElfRefusal CheckElfFile(const std::string& path) {
    const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return std::string("cannot be opened: ") + std::strerror(errno);
    struct stat status;
    if (fstat(file.get(), &status) != 0) return std::string("cannot be examined: ") + std::strerror(errno);
    // Opening follows links, so this judges the target. Only a regular file's st_size can serve as
    // the bound for the checks below.
    if (!S_ISREG(status.st_mode)) return "not a regular file";
    const uint64_t fileSize = static_cast<uint64_t>(status.st_size);

    // Reads exactly length bytes at offset, or says why not.
    auto readAt = [&](std::vector<uint8_t>& bytes, uint64_t offset, size_t length) -> ElfRefusal {
        bytes.resize(length);
        size_t done = 0;
        while (done < length) {
            const ssize_t n = pread(file.get(), bytes.data() + done, length - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::string("cannot be read: ") + std::strerror(errno);
            // End of file before length bytes means the file became shorter after fstat; without
            // this return the loop would never end.
            if (n == 0) return "shrank while it was read";
            done += static_cast<size_t>(n);
        }
        return std::nullopt;
    };

    std::vector<uint8_t> header;
    if (ElfRefusal refusal = readAt(header, 0, static_cast<size_t>(std::min<uint64_t>(fileSize, sizeof(ElfHeader)))))
        return refusal;
    std::vector<uint8_t> table;
    // The cap bounds the allocation to 65534 * 56 = 3669904 bytes on x86-64. A larger span implies
    // a wrong entry size or PN_XNUM, which CheckHeader refuses before the table is looked at, so
    // leaving it empty does not change the reason.
    if (const std::optional<ElfTableSpan> span = ProgramHeaderTableSpan(header);
        span && span->size <= kLargestTable && WithinFile(span->offset, span->size, fileSize)) {
        if (ElfRefusal refusal = readAt(table, span->offset, static_cast<size_t>(span->size))) return refusal;
    }
    return CheckElfHeaders(header, table, fileSize);
}

}  // namespace zv

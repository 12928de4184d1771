// Reading and patching the headers of a plugin file held in memory, with
// the ELF types of the target the tests are built for.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/elf_check.h"

using ElfBytes = std::vector<uint8_t>;

inline ElfBytes ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return ElfBytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const ElfBytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline zv::ElfHeader HeaderOf(const ElfBytes& image) {
    zv::ElfHeader header;
    std::memcpy(&header, image.data(), sizeof header);
    return header;
}

inline void PutHeader(ElfBytes& image, const zv::ElfHeader& header) {
    std::memcpy(image.data(), &header, sizeof header);
}

inline size_t SegmentCount(const ElfBytes& image) { return HeaderOf(image).e_phnum; }

inline zv::ElfProgramHeader SegmentOf(const ElfBytes& image, size_t index) {
    zv::ElfProgramHeader segment;
    std::memcpy(&segment, image.data() + HeaderOf(image).e_phoff + index * sizeof segment, sizeof segment);
    return segment;
}

inline void PutSegment(ElfBytes& image, size_t index, const zv::ElfProgramHeader& segment) {
    std::memcpy(image.data() + HeaderOf(image).e_phoff + index * sizeof segment, &segment, sizeof segment);
}

// Table indexes of the segments of one type, in table order.
inline std::vector<size_t> SegmentsOfType(const ElfBytes& image, uint32_t type) {
    std::vector<size_t> found;
    for (size_t i = 0; i < SegmentCount(image); ++i)
        if (SegmentOf(image, i).p_type == type) found.push_back(i);
    return found;
}

inline uint64_t SegmentEnd(const zv::ElfProgramHeader& segment) {
    return uint64_t{segment.p_offset} + segment.p_filesz;
}

// Where the last byte any segment takes from the file lies, plus one.
inline uint64_t SegmentsEnd(const ElfBytes& image) {
    uint64_t end = 0;
    for (size_t i = 0; i < SegmentCount(image); ++i) end = std::max(end, SegmentEnd(SegmentOf(image, i)));
    return end;
}

inline uint64_t ProgramHeadersEnd(const ElfBytes& image) {
    const zv::ElfHeader header = HeaderOf(image);
    return header.e_phoff + uint64_t{header.e_phnum} * header.e_phentsize;
}

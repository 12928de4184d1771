// The check a plugin file passes before the dynamic loader sees it: a real
// fixture plugin as built passes, and copies cut short or patched in one
// field are refused with a reason, in memory and on disk alike.
#include "host/elf_check.h"

#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elf_image.h"
#include "support/plugin_folder.h"

namespace {

using Bytes = ElfBytes;
using zv::ElfHeader;
using zv::ElfProgramHeader;

// The argument only lets the compiler deduce the field's type, and its value is ignored. One
// spelling therefore gives the maximum of p_offset or e_phoff in whichever word size the tests are
// built for.
template <class Field>
constexpr Field Largest(Field) {
    return std::numeric_limits<Field>::max();
}

// One damage and its expected outcome. change edits a private copy of the fixture in place, and
// refusal is searched for as a substring, so the rest of the wording may vary.
struct Case {
    std::string what;
    std::function<void(Bytes&)> change;
    std::string refusal;  // a part of the reason; empty: the file passes
};

// Cut points and expected segment numbers are computed from the fixture's own headers, so they
// follow whatever layout the linker gave it. Some of the returned closures keep a reference to the
// argument, so the fixture must outlive the list. The fixture needs at least one loadable and one
// dynamic segment.
std::vector<Case> Cases(const Bytes& fixture) {
    const uint64_t tableEnd = ProgramHeadersEnd(fixture);
    // These are indexes into the whole program header table, not a count of loadable segments, and
    // the expected messages quote them in that form.
    const std::vector<size_t> loadable = SegmentsOfType(fixture, PT_LOAD);
    const size_t dynamic = SegmentsOfType(fixture, PT_DYNAMIC).at(0);
    // The furthest end over segments of every type. A file cut exactly here passes and one byte
    // less is refused, which pins the boundary from both sides.
    const uint64_t lastEnd = SegmentsEnd(fixture);
    const auto cutAt = [](uint64_t size) { return [size](Bytes& image) { image.resize(size); }; };
    // Copies the header out, patches the copy and writes it back, so the bytes of the image are
    // never accessed through a struct pointer. The patch is captured by value because the closure
    // runs after this function has returned.
    const auto patchHeader = [](std::function<void(ElfHeader&)> patch) {
        return [patch](Bytes& image) {
            ElfHeader fields = HeaderOf(image);
            patch(fields);
            PutHeader(image, fields);
        };
    };
    // The entry is located through the image's own e_phoff, so this works only on an image whose
    // header and table are still whole.
    const auto patchSegment = [](size_t index, std::function<void(ElfProgramHeader&)> patch) {
        return [index, patch](Bytes& image) {
            ElfProgramHeader segment = SegmentOf(image, index);
            patch(segment);
            PutSegment(image, index, segment);
        };
    };
    const unsigned char otherClass = zv::kElfClass == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
    const std::string otherClassText = otherClass == ELFCLASS32 ? "a 32-bit ELF file" : "a 64-bit ELF file";

    // Two cases aim at sums that wrap. In a 64-bit build an offset of the maximum minus 8 is 2^64
    // - 9; adding one 56-byte table entry wraps to 47, which a plain comparison of offset plus
    // size with the file size would accept. The case one byte too long ends at the file size plus
    // 1, the smallest overrun.
    std::vector<Case> cases = {
        {"as built", [](Bytes&) {}, ""},
        {"cut right after its segments: the section headers are not needed", cutAt(lastEnd), ""},
        {"empty", cutAt(0), "not an ELF file"},
        {"three bytes of the magic", cutAt(3), "not an ELF file"},
        {"cut inside the identification", cutAt(10), "inside the ELF identification"},
        {"cut inside the ELF header", cutAt(sizeof(ElfHeader) - 1), "inside the ELF header"},
        {"cut inside the program header table", cutAt(tableEnd - 3), "the program header table"},
        {"cut right after the program header table", cutAt(tableEnd),
         "loadable segment " + std::to_string(loadable.front())},
        {"cut one byte short of the last segment's end", cutAt(lastEnd - 1), "truncated: "},
        {"not ELF at all", [](Bytes& image) { image[0] = 'M'; }, "not an ELF file"},
        {"the other word size", [otherClass](Bytes& image) { image[EI_CLASS] = otherClass; },
         otherClassText + "; this core loads " + (zv::kElfClass == ELFCLASS64 ? "64" : "32") + "-bit plugins only"},
        {"no class", [](Bytes& image) { image[EI_CLASS] = ELFCLASSNONE; }, "unknown ELF class 0"},
        {"big-endian", [](Bytes& image) { image[EI_DATA] = ELFDATA2MSB; }, "not a little-endian ELF file"},
        {"unknown identification version", [](Bytes& image) { image[EI_VERSION] = 2; }, "unknown ELF version 2"},
        {"an executable", patchHeader([](ElfHeader& h) { h.e_type = ET_EXEC; }), "not a shared object (ELF type 2)"},
        {"an object file", patchHeader([](ElfHeader& h) { h.e_type = ET_REL; }), "not a shared object (ELF type 1)"},
        {"another machine", patchHeader([](ElfHeader& h) { h.e_machine = EM_AARCH64; }), "built for ELF machine 183"},
        {"unknown header version", patchHeader([](ElfHeader& h) { h.e_version = 7; }), "unknown ELF version 7"},
        {"no program headers", patchHeader([](ElfHeader& h) { h.e_phnum = 0; }), "no program headers"},
        {"extended program header count", patchHeader([](ElfHeader& h) { h.e_phnum = PN_XNUM; }), "extended"},
        {"program header entries of another size", patchHeader([](ElfHeader& h) { ++h.e_phentsize; }),
         "program header entries of"},
        {"program header table past the end", patchHeader([](ElfHeader& h) { h.e_phnum = 60000; }),
         "the program header table"},
        {"program header table offset that overflows",
         patchHeader([](ElfHeader& h) { h.e_phoff = Largest(h.e_phoff) - 8; }), "the program header table"},
        {"loadable segment offset that overflows",
         patchSegment(loadable.back(), [](ElfProgramHeader& s) { s.p_offset = Largest(s.p_offset) - 8; }),
         "loadable segment " + std::to_string(loadable.back())},
        {"loadable segment size that overflows",
         patchSegment(loadable.back(), [](ElfProgramHeader& s) { s.p_filesz = Largest(s.p_filesz); }),
         "loadable segment " + std::to_string(loadable.back())},
        {"loadable segment one byte too long",
         patchSegment(loadable.back(),
                      [&fixture](ElfProgramHeader& s) { s.p_filesz = fixture.size() - s.p_offset + 1; }),
         "loadable segment " + std::to_string(loadable.back())},
        {"dynamic segment past the end",
         patchSegment(dynamic, [&fixture](ElfProgramHeader& s) { s.p_offset = fixture.size(); }),
         "truncated: dynamic segment " + std::to_string(dynamic)},
        {"no loadable segment",
         [loadable](Bytes& image) {
             // Every loadable entry is retyped while the table keeps its place and length, so no
             // bounds check can be what refuses the file.
             for (size_t index : loadable) {
                 ElfProgramHeader segment = SegmentOf(image, index);
                 segment.p_type = PT_NULL;
                 PutSegment(image, index, segment);
             }
         },
         "no loadable segment"},
    };
    for (size_t index : loadable) {
        const ElfProgramHeader segment = SegmentOf(fixture, index);
        // A cut inside the table would be refused for the table, not the segment. For example, a
        // segment at offset 0 with 1000 bytes has its middle at 500; if the table ends at 568, the
        // case is skipped.
        if (segment.p_offset + segment.p_filesz / 2 <= tableEnd) continue;
        cases.push_back({"cut in the middle of loadable segment " + std::to_string(index),
                         cutAt(segment.p_offset + segment.p_filesz / 2),
                         "truncated: loadable segment " + std::to_string(index)});
    }
    return cases;
}

// Turns a pass into text as well, so one comparison covers both outcomes and a mismatch prints
// both sides.
std::string Verdict(const zv::ElfRefusal& refusal) { return refusal ? *refusal : std::string("(passes)"); }

class ElfCheck : public testing::Test {
protected:
    void SetUp() override {
        fixture = ReadAll(FixturePath("only_load"));
        // ReadAll gives an empty vector for a file it cannot open. Failing here keeps the test
        // bodies from running, where HeaderOf would copy from bytes that are not there.
        ASSERT_GT(fixture.size(), sizeof(ElfHeader));
    }
    Bytes fixture;
};

TEST_F(ElfCheck, TheFixtureAndEveryDamagedCopyInMemory) {
    for (const Case& c : Cases(fixture)) {
        SCOPED_TRACE(c.what);
        Bytes image = fixture;
        c.change(image);
        const zv::ElfRefusal refusal = zv::CheckElfImage(image);
        // Passing cases need their own branch, because searching for an empty text succeeds in any
        // reason.
        if (c.refusal.empty()) {
            EXPECT_FALSE(refusal) << *refusal;
        } else {
            ASSERT_TRUE(refusal);
            EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
            // A reason ends up inside one line of the log, so it must not break that line.
            EXPECT_EQ(refusal->find('\n'), std::string::npos);
        }
    }
}

TEST_F(ElfCheck, FilesOnDiskGetTheVerdictTheirBytesGet) {
    PluginFolder folder;
    const std::string path = folder.root() + "/image.so";
    for (const Case& c : Cases(fixture)) {
        SCOPED_TRACE(c.what);
        Bytes image = fixture;
        c.change(image);
        // The same path serves every case: WriteAll truncates first, so no bytes of a longer
        // earlier image remain. The comparison below takes the whole text, so both checks must
        // word a refusal identically.
        WriteAll(path, image);
        EXPECT_EQ(Verdict(zv::CheckElfFile(path)), Verdict(zv::CheckElfImage(image)));
    }
}

TEST_F(ElfCheck, FilesThatCannotBeReadAreRefused) {
    PluginFolder folder;
    const zv::ElfRefusal missing = zv::CheckElfFile(folder.root() + "/missing.so");
    ASSERT_TRUE(missing);
    // Tests for a prefix only; what follows it is left open.
    EXPECT_EQ(missing->rfind("cannot be opened: ", 0), 0u) << *missing;
    const zv::ElfRefusal directory = zv::CheckElfFile(folder.plugins());
    ASSERT_TRUE(directory);
    EXPECT_EQ(*directory, "not a regular file");
}

TEST_F(ElfCheck, TheTableSpanComesFromTheHeaderAlone) {
    const ElfHeader header = HeaderOf(fixture);
    // The span passed in holds the header and nothing after it, so the result cannot depend on the
    // table's contents. One byte less must give no span at all.
    const std::optional<zv::ElfTableSpan> span =
        zv::ProgramHeaderTableSpan(std::span<const uint8_t>(fixture).first(sizeof(ElfHeader)));
    ASSERT_TRUE(span);
    EXPECT_EQ(span->offset, header.e_phoff);
    EXPECT_EQ(span->size, uint64_t{header.e_phnum} * sizeof(ElfProgramHeader));
    EXPECT_FALSE(zv::ProgramHeaderTableSpan(std::span<const uint8_t>(fixture).first(sizeof(ElfHeader) - 1)));
}

}  // namespace

// How the log writes a plugin ID.
#include <gtest/gtest.h>

#include "host/id_text.h"

TEST(IdText, HexAlwaysAndTheFourLettersOnlyWhenAllArePrintableAscii) {
    struct Case {
        uint32_t id;
        const char* text;
    };
    const Case cases[] = {
        {0x42454154u, "0x42454154 (BEAT)"}, {0x00000001u, "0x00000001"},
        {0x20202020u, "0x20202020 (    )"},                               // spaces are printable
        {0x7E212121u, "0x7E212121 (~!!!)"}, {0x7F414141u, "0x7F414141"},  // DEL first
        {0x4141411Fu, "0x4141411F"},                                      // a control character last
        {0x414141E9u, "0x414141E9"},                                      // a byte above ASCII
        {0x80000000u, "0x80000000"},        {0xFFFFFFFFu, "0xFFFFFFFF"},
    };
    for (const Case& c : cases) EXPECT_EQ(zv::IdText(c.id), c.text) << std::hex << c.id;
}

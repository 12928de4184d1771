/*
 * Turns numbers and record bodies into hex text and back, and builds and reads the topic names
 * that carry those numbers. The topic builders join their levels unchecked, whereas ParseTopic
 * checks the prefix, the number of levels, the server name and the number, and gives nothing
 * unless all of them fit. No state is kept between calls.
 */
#include "wire.h"

#include <algorithm>

namespace mqttbridge {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper case is not what a bridge writes
}

// Splits topic at '/' into at most maxLevels levels; 0 when it has more.
size_t Levels(std::string_view topic, std::string_view* levels, size_t maxLevels) {
    size_t count = 0;
    for (;;) {
        // Checked before each store, so levels is never written past maxLevels. Empty levels
        // count: "a//b" gives three with an empty middle one, and "a/" gives two.
        if (count == maxLevels) return 0;
        const size_t slash = topic.find('/');
        levels[count++] = topic.substr(0, slash);
        if (slash == std::string_view::npos) return count;
        topic.remove_prefix(slash + 1);
    }
}

bool ValidServer(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

}  // namespace

std::string Hex32(uint32_t value) {
    std::string text(8, '0');
    // Fills from the right with the low four bits each time: 0x2A gives 'a', then '2', then zeros,
    // so "0000002a".
    for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = kDigits[value & 0xF];
    return text;
}

bool ParseHex32(std::string_view text, uint32_t& value) {
    if (text.size() != 8) return false;
    uint32_t result = 0;
    for (char c : text) {
        const int digit = HexValue(c);
        if (digit < 0) return false;
        result = (result << 4) | static_cast<uint32_t>(digit);
    }
    // Written only once all eight digits have passed, so a failed parse leaves the caller's value
    // as it was.
    value = result;
    return true;
}

std::string BodyHex(const uint8_t* body, size_t length) {
    // Trailing zero bytes stay home: most bodies are mostly zero, and every
    // byte of a property is checked as UTF-8 by the client library and the
    // broker at each hop.
    size_t used = length;
    while (used > 0 && body[used - 1] == 0) --used;
    // For the bytes 1f 00 0a 00, used is 3 and the text is "1f000a": zeros in the middle stay. An
    // all-zero body becomes an empty text.
    std::string text(used * 2, '0');
    for (size_t i = 0; i < used; ++i) {
        text[2 * i] = kDigits[body[i] >> 4];
        text[2 * i + 1] = kDigits[body[i] & 0xF];
    }
    return text;
}

bool ParseBodyHex(std::string_view text, uint8_t* body, size_t length) {
    // The upper bound keeps the loop inside body. An empty text passes and yields all zeros.
    if (text.size() % 2 != 0 || text.size() > length * 2) return false;
    const size_t used = text.size() / 2;
    for (size_t i = 0; i < used; ++i) {
        const int high = HexValue(text[2 * i]), low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // A bad digit further on leaves the earlier bytes already overwritten, so body counts only
        // when true is returned.
        body[i] = static_cast<uint8_t>(high << 4 | low);
    }
    std::fill(body + used, body + length, uint8_t{0});
    return true;
}

std::string EventTopic(const std::string& prefix, const std::string& server, uint32_t address) {
    return prefix + "/" + server + "/event/" + Hex32(address);
}
std::string RequestTopic(const std::string& prefix, const std::string& server, uint32_t handle) {
    return prefix + "/" + server + "/request/" + Hex32(handle);
}
std::string AnswerTopic(const std::string& prefix, const std::string& requester, const std::string& answerer,
                        uint32_t handle) {
    return prefix + "/" + requester + "/answer/" + answerer + "/" + Hex32(handle);
}
std::string CancelTopic(const std::string& prefix, const std::string& requester, uint32_t handle) {
    return prefix + "/" + requester + "/cancel/" + Hex32(handle);
}
std::string StatusTopic(const std::string& prefix, const std::string& server) {
    return prefix + "/" + server + "/status";
}
std::string ModulesTopic(const std::string& prefix, const std::string& server) {
    return prefix + "/" + server + "/modules";
}

std::optional<ParsedTopic> ParseTopic(std::string_view prefix, std::string_view self, std::string_view topic) {
    // The length test comes first, so that topic[prefix.size()] exists and something follows the
    // slash. The slash test keeps prefix "mq" from matching a topic that starts with "mqx/".
    if (topic.size() <= prefix.size() + 1 || topic.compare(0, prefix.size(), prefix) != 0 ||
        topic[prefix.size()] != '/')
        return std::nullopt;
    std::string_view levels[4];
    const size_t count = Levels(topic.substr(prefix.size() + 1), levels, 4);
    ParsedTopic parsed;
    // The level count picks the form. Two levels, as in the status and modules topics, match
    // neither branch, and five or more come back from Levels as 0.
    if (count == 3 && ValidServer(levels[0])) {
        if (levels[1] == "event")
            parsed.kind = TopicKind::kEvent;
        else if (levels[1] == "request")
            parsed.kind = TopicKind::kRequest;
        else if (levels[1] == "cancel")
            parsed.kind = TopicKind::kCancel;
        else
            return std::nullopt;
        if (!ParseHex32(levels[2], parsed.number)) return std::nullopt;
        parsed.server = levels[0];
        return parsed;
    }
    // Level 0 is the requester, which has to be self; the sender is the answerer in level 2.
    if (count == 4 && levels[0] == self && levels[1] == "answer" && ValidServer(levels[2])) {
        parsed.kind = TopicKind::kAnswer;
        if (!ParseHex32(levels[3], parsed.number)) return std::nullopt;
        parsed.server = levels[2];
        return parsed;
    }
    return std::nullopt;
}

}  // namespace mqttbridge

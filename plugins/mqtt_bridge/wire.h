// What crosses the broker: topic names and the user properties that carry a
// record's fields. Payloads travel as they are and are never looked into.
//
//   <prefix>/<server>/event/<address>                  an event of server
//   <prefix>/<server>/request/<handle>                 a request of server
//   <prefix>/<requester>/answer/<answerer>/<handle>    an answer to it
//   <prefix>/<requester>/cancel/<handle>               the requester gave up
//   <prefix>/<server>/status, <prefix>/<server>/modules   presence, retained
//
// Numbers in topics and properties are 8 lower-case hex digits; Body is hex
// of up to 304 digits, its trailing zero bytes left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mqttbridge {

inline constexpr const char* kPropertySource = "zv-source";
inline constexpr const char* kPropertyFlags = "zv-flags";
inline constexpr const char* kPropertyHandle = "zv-handle";
inline constexpr const char* kPropertyAddress = "zv-address";
inline constexpr const char* kPropertyBody = "zv-body";
inline constexpr size_t kBodyBytes = 152;

enum class TopicKind { kEvent, kRequest, kAnswer, kCancel };

struct ParsedTopic {
    TopicKind kind = TopicKind::kEvent;
    std::string server;   // who published it (the answerer, for an answer)
    uint32_t number = 0;  // address for events, handle otherwise
};

std::string Hex32(uint32_t value);
bool ParseHex32(std::string_view text, uint32_t& value);
// A Body as hex without its trailing zero bytes; parsing takes 0 to
// length bytes of hex and zero-fills the rest, so the record arrives whole.
std::string BodyHex(const uint8_t* body, size_t length);
bool ParseBodyHex(std::string_view text, uint8_t* body, size_t length);

// Topic names for what this server publishes.
std::string EventTopic(const std::string& prefix, const std::string& server, uint32_t address);
std::string RequestTopic(const std::string& prefix, const std::string& server, uint32_t handle);
std::string AnswerTopic(const std::string& prefix, const std::string& requester, const std::string& answerer,
                        uint32_t handle);
std::string CancelTopic(const std::string& prefix, const std::string& requester, uint32_t handle);
std::string StatusTopic(const std::string& prefix, const std::string& server);
std::string ModulesTopic(const std::string& prefix, const std::string& server);

// Reads a topic this server subscribed to, as seen by server self: nullopt
// when it has not exactly one of the forms above (answers only addressed to
// self).
std::optional<ParsedTopic> ParseTopic(std::string_view prefix, std::string_view self, std::string_view topic);

}  // namespace mqttbridge

// Building bus records in tests.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "zizuvavizav_plugin.h"

inline EventRecord MakeRecord(uint32_t source, uint32_t flags, uint32_t address, const void* data = nullptr,
                              uint32_t length = 0, uint32_t handle = 0) {
    EventRecord record;
    // Clears every field not set below.
    std::memset(&record, 0, sizeof record);
    record.Size = sizeof record;
    record.Version = 1;
    record.Length = length;
    // Only the pointer is stored, nothing is copied; Data is not const, hence the cast.
    record.Data = const_cast<void*>(data);
    record.Source = source;
    record.Handle = handle;
    record.Flags = flags;
    record.Address = address;
    return record;
}

// The record points at payload, which must outlive the post: string
// literals and named strings only, never a temporary.
inline EventRecord MakeEvent(uint32_t source, uint32_t flags, uint32_t address, const std::string& payload,
                             uint32_t handle = 0) {
    // An empty payload becomes a null Data with Length 0, not a pointer to an empty string.
    return MakeRecord(source, flags, address, payload.empty() ? nullptr : payload.data(),
                      static_cast<uint32_t>(payload.size()), handle);
}
inline EventRecord MakeEvent(uint32_t source, uint32_t flags, uint32_t address, const char* payload,
                             uint32_t handle = 0) {
    // The length stops at the first zero byte; a payload with zeros inside needs the std::string
    // overload.
    const uint32_t length = static_cast<uint32_t>(std::strlen(payload));
    return MakeRecord(source, flags, address, length == 0 ? nullptr : payload, length, handle);
}
// Refuses temporary strings at compile time, as Data would dangle. Literals still pick the const
// char* overload.
EventRecord MakeEvent(uint32_t, uint32_t, uint32_t, std::string&&, uint32_t = 0) = delete;

inline EventRecord MakeRequest(uint32_t handle, uint32_t flags, uint32_t address, const char* payload = "") {
    // A request has Source 0 and is told apart by its handle. The default payload gives null Data.
    return MakeEvent(0, flags, address, payload, handle);
}
inline EventRecord MakeRequest(uint32_t handle, uint32_t flags, uint32_t address, const std::string& payload) {
    return MakeEvent(0, flags, address, payload, handle);
}
EventRecord MakeRequest(uint32_t, uint32_t, uint32_t, std::string&&) = delete;

// A cancel names its request by the handle alone.
inline EventRecord MakeCancel(uint32_t handle) { return MakeRecord(0, EVENT_CANCEL, 0, nullptr, 0, handle); }

// Hands back the payload pointer itself, with Length 0.
inline EventRecord MakeRelease(uint32_t source, void* payload) { return MakeRecord(source, EVENT_RELEASE, 0, payload); }

inline std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

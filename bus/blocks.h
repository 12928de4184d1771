// Preparing the blocks the core hands to plugins. Every block starts
// zero-filled, padding included, with its own size on this target and its
// version; the callers then set the fields the call needs.
#pragma once

#include <cstdint>
#include <cstring>

#include "zizuvavizav_plugin.h"

namespace zv {

template <class Block>
void PrepareBlock(Block& block, uint32_t version = 1) {
    std::memset(&block, 0, sizeof block);
    block.Size = sizeof block;
    block.Version = version;
}

// The pair for an IOCTL call. Operation 1 carries no payload and its
// sub-block is the header alone; the broadcasts carry the event's payload.
inline void PrepareIoctl(IoctlRequest& request, IoctlResult& result, uint32_t operation, uint32_t length = 0,
                         void* data = nullptr) {
    PrepareBlock(request);
    request.Operation = operation;
    request.IoctlData.Size = operation == IOCTL_AFTER_LOAD ? sizeof(BlockHeader) : sizeof request.IoctlData;
    request.IoctlData.Version = 1;
    request.IoctlData.Length = length;
    request.IoctlData.Data = data;
    PrepareBlock(result);
    result.Operation = operation;
    result.IoctlData.Size = sizeof result.IoctlData;
    result.IoctlData.Version = 1;
}

// The pair for a Read call: a request's payload and handle, or none and 0
// for the initial call.
inline void PrepareRead(ReadRequest& request, ReadResult& result, uint32_t length = 0, void* data = nullptr,
                        uint32_t handle = 0) {
    PrepareBlock(request);
    request.Flag = 1;
    request.Length = length;
    request.Data = data;
    request.Handle = handle;
    PrepareBlock(result);
}

}  // namespace zv

#pragma once

#include <cstdint>

#include <wx/time.h>

// The wall clock in milliseconds, for the load and open timings.
inline int64_t WallMillis() { return wxGetUTCTimeMillis().GetValue(); }

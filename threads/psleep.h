#pragma once

namespace threads {

// Sleeps the calling thread for about milliseconds.
void psleep(int milliseconds);

}  // namespace threads

/*
 * Turns a number of milliseconds into a standard library sleep.
 */
#include "threads/psleep.h"

#include <chrono>
#include <thread>

namespace threads {

void psleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace threads

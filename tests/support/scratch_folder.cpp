/*
 * Makes a uniquely named folder under /tmp and deletes its whole tree on destruction, ignoring
 * errors there.
 */
#include "support/scratch_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

ScratchFolder::ScratchFolder() {
    char pattern[] = "/tmp/zv-scratch-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

#pragma once
// The steps every file the user loads or saves goes through, the same for preset files and
// memory export files: ask, let the user pick a name, then read it (only a file of the one
// length its kind has) or write it (the type's extension appended, replaced whole or not at all).
#include "files/FileStore.h"
#include "protocol/UserPrompts.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace fileflow {

// What the user is asked, and which files the dialog offers.
struct FileQuestion {
    std::string text;
    std::string caption;
    std::string filter; // "Name(*.ext)|*.ext"
};

enum class Loaded {
    Read,        // `bytes` holds the whole file
    Declined,    // No, a cancelled dialog, an empty name, or a file that is not there
    WrongLength, // the file is not of the expected length (nothing of it was kept)
    Unreadable,  // not a regular file, or reading failed: the user was told which file and why
};

struct LoadResult {
    Loaded outcome = Loaded::Declined;
    std::vector<uint8_t> bytes;
};

LoadResult loadChosenFile(UserPrompts& prompts, const FileQuestion& question, std::size_t length);

// True when the file was written. A failed save tells the user which file and why.
bool saveChosenFile(UserPrompts& prompts, const FileQuestion& question, const std::string& extension,
                    std::initializer_list<std::span<const uint8_t>> parts);

} // namespace fileflow

#pragma once
// The steps every file the user loads or saves goes through, the same for preset files and
// memory export files: ask, let the user pick a name, then read it (only a file of the one
// length its kind has, and only when its kind's check finds it whole) or write it (the type's
// extension added unless the name has it, replaced whole or not at all).
#include "files/FileStore.h"
#include "protocol/UserPrompts.h"

#include <cstddef>
#include <cstdint>
#include <functional>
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
    Refused,     // of the right length, but the check found it is not such a file: the user was told
};

struct LoadResult {
    Loaded outcome = Loaded::Declined;
    std::vector<uint8_t> bytes;
    std::string path;        // the file chosen, once a name was given
    std::uintmax_t size = 0; // its length as found, for WrongLength
};

// Why the whole file cannot be used, in words; empty when it can.
using FileCheck = std::function<std::string(std::span<const uint8_t>)>;

// `check` runs on a file of the right length; what it finds is shown to the user, naming the
// file, and the file is Refused.
LoadResult loadChosenFile(UserPrompts& prompts, const FileQuestion& question, std::size_t length,
                          const FileCheck& check = {});

// The name as the user typed it, with `extension` added unless it ends with it already (in
// any letter case: "backup.EPT" is taken as a memory file).
std::string withExtension(const std::string& name, const std::string& extension);

// True when the file was written (its path in savedPath, when given). A failed save tells the user
// which file and why.
bool saveChosenFile(UserPrompts& prompts, const FileQuestion& question, const std::string& extension,
                    std::initializer_list<std::span<const uint8_t>> parts, std::string* savedPath = nullptr);

} // namespace fileflow

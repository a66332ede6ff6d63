#pragma once
// Reading and writing the files the tool opens and saves (preset files, memory export files).
// Paths come from the file dialogs as UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace filestore {

// The name with blanks (and other control characters) removed at both ends.
std::string trimBlanks(std::string_view name);

enum class Kind { Missing, File, NotAFile, Unknown };

struct Probe {
    Kind kind = Kind::Unknown;
    std::uintmax_t size = 0;
    std::string reason; // why the kind is Unknown or NotAFile
};

Probe probe(const std::string& path);

enum class ReadStatus { Read, Missing, NotAFile, TooLarge, Failed };

struct ReadResult {
    ReadStatus status = ReadStatus::Failed;
    std::vector<uint8_t> bytes; // the whole file when Read
    std::uintmax_t size = 0;    // the file's length as found (also when TooLarge)
    std::string reason;         // in words, for NotAFile and Failed
};

// Reads a whole file of at most `maxBytes`. Only a regular file is read, and it is opened
// without blocking, so a FIFO or a device under a file's name can neither hang the tool nor
// feed it without end; what is larger is refused before a byte of it is read.
ReadResult readFile(const std::string& path, std::size_t maxBytes);

// Reads exactly `count` bytes from the start of the file into `out`. Returns an empty text on
// success, else the reason; `out` is then left empty.
std::string readExactly(const std::string& path, std::size_t count, std::vector<uint8_t>& out);

// Writes the parts one after the other into a new file beside `path`, puts it on the disk and
// renames it over `path`, so that a failed, interrupted or power-cut save leaves whatever stood
// there before. A file that is replaced keeps its permissions; one the user may not write (or
// marked read-only) is left alone. A symbolic link stays: the file it points to is replaced.
// Returns an empty text on success, else the reason. `beforeRename` runs with the new file
// complete and closed; a test uses it to look at the folder mid-way or to interrupt the save.
std::string writeAtomically(const std::string& path, std::initializer_list<std::span<const uint8_t>> parts,
                            const std::function<void()>& beforeRename = {});

// Texts for the message box when a chosen file cannot be written or read.
std::string cannotSaveText(const std::string& path, const std::string& reason);
std::string cannotReadText(const std::string& path, const std::string& reason);
// For a file that was read but is not one the mixer may be given.
std::string notSentText(const std::string& path, const std::string& reason);

} // namespace filestore

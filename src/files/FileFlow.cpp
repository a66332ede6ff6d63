/*
 * Runs the user's load and save of a fixed-length file through UserPrompts and filestore.
 * loadChosenFile asks, gets a name, reads at most the expected length and sorts the outcome into a
 * LoadResult. saveChosenFile asks, gets a name, adds the extension and writes the file atomically.
 * A decline returns early with no message, while read and write errors are shown.
 */
#include "files/FileFlow.h"

#include <algorithm>
#include <cctype>

namespace fileflow {

std::string withExtension(const std::string& name, const std::string& extension) {
    const auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
    // The name must be longer than the extension: "backup.EPT" is kept as it is, and ".ept" alone
    // becomes ".ept.ept".
    const bool has =
        name.size() > extension.size() &&
        std::equal(extension.begin(), extension.end(), name.end() - std::ptrdiff_t(extension.size()),
                   [&](char a, char b) { return lower(a) == lower(b); });
    return has ? name : name + extension;
}

LoadResult loadChosenFile(UserPrompts& prompts, const FileQuestion& question, std::size_t length,
                          const FileCheck& check) {
    LoadResult result;
    if (!prompts.askYesNo(question.text, question.caption))
        return result;
    const auto chosen = prompts.openFileName(question.filter);
    if (!chosen)
        return result;
    // Blanks and control characters are stripped from both ends, so a name made only of them
    // counts as declined.
    const std::string path = filestore::trimBlanks(*chosen);
    if (path.empty())
        return result;
    // The path is set before reading, so even failed outcomes name the chosen file.
    result.path = path;

    filestore::ReadResult file = filestore::readFile(path, length);
    switch (file.status) {
    // A vanished file leaves the outcome Declined, with no message.
    case filestore::ReadStatus::Missing:
        return result;
    case filestore::ReadStatus::NotAFile:
    case filestore::ReadStatus::Failed:
        prompts.showMessage(filestore::cannotReadText(path, file.reason));
        result.outcome = Loaded::Unreadable;
        return result;
    case filestore::ReadStatus::TooLarge:
        result.outcome = Loaded::WrongLength;
        result.size = file.size;
        return result;
    case filestore::ReadStatus::Read:
        break;
    }
    // A shorter file reads without error and is caught here. Example: with length 3938, a 100-byte
    // file gives WrongLength with size 100.
    if (file.bytes.size() != length) {
        result.outcome = Loaded::WrongLength;
        result.size = file.bytes.size();
        return result;
    }
    if (check) {
        if (const std::string problem = check(file.bytes); !problem.empty()) {
            prompts.showMessage(filestore::notSentText(path, problem));
            result.outcome = Loaded::Refused;
            return result;
        }
    }
    result.outcome = Loaded::Read;
    result.bytes = std::move(file.bytes);
    return result;
}

bool saveChosenFile(UserPrompts& prompts, const FileQuestion& question, const std::string& extension,
                    std::initializer_list<std::span<const uint8_t>> parts, std::string* savedPath) {
    if (!prompts.askYesNo(question.text, question.caption))
        return false;
    const auto chosen = prompts.saveFileName(question.filter);
    if (!chosen)
        return false;
    const std::string name = filestore::trimBlanks(*chosen);
    if (name.empty())
        return false;
    const std::string path = withExtension(name, extension);
    // An empty string means the file was written and renamed into place.
    const std::string error = filestore::writeAtomically(path, parts);
    if (!error.empty()) {
        prompts.showMessage(filestore::cannotSaveText(path, error));
        return false;
    }
    if (savedPath)
        *savedPath = path;
    prompts.fileSaved(path);
    return true;
}

} // namespace fileflow

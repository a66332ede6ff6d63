#include "files/FileFlow.h"

namespace fileflow {

LoadResult loadChosenFile(UserPrompts& prompts, const FileQuestion& question, std::size_t length) {
    LoadResult result;
    if (!prompts.askYesNo(question.text, question.caption))
        return result;
    const auto chosen = prompts.openFileName(question.filter);
    if (!chosen)
        return result;
    const std::string path = filestore::trimBlanks(*chosen);
    if (path.empty())
        return result;

    filestore::ReadResult file = filestore::readFile(path, length);
    switch (file.status) {
    case filestore::ReadStatus::Missing:
        return result;
    case filestore::ReadStatus::NotAFile:
    case filestore::ReadStatus::Failed:
        prompts.showMessage(filestore::cannotReadText(path, file.reason));
        result.outcome = Loaded::Unreadable;
        return result;
    case filestore::ReadStatus::TooLarge:
        result.outcome = Loaded::WrongLength;
        return result;
    case filestore::ReadStatus::Read:
        break;
    }
    // Files are accepted on their total length alone.
    if (file.bytes.size() != length) {
        result.outcome = Loaded::WrongLength;
        return result;
    }
    result.outcome = Loaded::Read;
    result.bytes = std::move(file.bytes);
    return result;
}

bool saveChosenFile(UserPrompts& prompts, const FileQuestion& question, const std::string& extension,
                    std::initializer_list<std::span<const uint8_t>> parts) {
    if (!prompts.askYesNo(question.text, question.caption))
        return false;
    const auto chosen = prompts.saveFileName(question.filter);
    if (!chosen)
        return false;
    const std::string name = filestore::trimBlanks(*chosen);
    if (name.empty())
        return false;
    // The extension goes on in every case, also onto a name that already ends with it.
    const std::string path = name + extension;
    const std::string error = filestore::writeAtomically(path, parts);
    if (!error.empty()) {
        prompts.showMessage(filestore::cannotSaveText(path, error));
        return false;
    }
    return true;
}

} // namespace fileflow

#include "presets/FileStore.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace filestore {

namespace {

fs::path toPath(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// The last system error of a stream operation, in words.
std::string lastErrorText() {
    const int code = errno;
    if (code == 0)
        return "input/output error";
    return std::generic_category().message(code);
}

const char* const kFolderReason = "it is a folder, not a file";

} // namespace

std::string trimBlanks(std::string_view name) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    std::size_t begin = 0;
    std::size_t end = name.size();
    while (begin < end && blank(name[begin]))
        ++begin;
    while (end > begin && blank(name[end - 1]))
        --end;
    return std::string(name.substr(begin, end - begin));
}

Probe probe(const std::string& path) {
    Probe result;
    std::error_code ec;
    const fs::file_status st = fs::status(toPath(path), ec);
    if (st.type() == fs::file_type::not_found) {
        result.kind = Kind::Missing;
        return result;
    }
    if (ec) {
        result.reason = ec.message();
        return result;
    }
    if (st.type() == fs::file_type::directory) {
        result.kind = Kind::NotAFile;
        result.reason = kFolderReason;
        return result;
    }
    if (st.type() != fs::file_type::regular) {
        result.kind = Kind::NotAFile;
        result.reason = "it is not a regular file";
        return result;
    }
    result.size = fs::file_size(toPath(path), ec);
    if (ec) {
        result.reason = ec.message();
        return result;
    }
    result.kind = Kind::File;
    return result;
}

std::string readExactly(const std::string& path, std::size_t count, std::vector<uint8_t>& out) {
    out.clear();
    errno = 0;
    std::ifstream in(toPath(path), std::ios::binary);
    if (!in)
        return lastErrorText();
    std::vector<uint8_t> bytes(count);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(count));
    if (std::size_t(in.gcount()) != count)
        return in.bad() ? lastErrorText() : "the file is shorter than expected";
    out = std::move(bytes);
    return {};
}

std::string writeAtomically(const std::string& path, std::initializer_list<std::span<const uint8_t>> parts,
                            const std::function<void()>& beforeRename) {
    const fs::path target = toPath(path);
    std::error_code ec;
    if (fs::is_directory(target, ec))
        return kFolderReason;

    // A fresh name in the target's own folder, so that the rename stays on one file system.
    static std::mt19937_64 random{std::random_device{}()};
    fs::path temp;
    for (int attempt = 0;; ++attempt) {
        temp = target;
        temp += toPath(".~" + std::to_string(random()) + ".tmp");
        if (!fs::exists(temp, ec) || attempt >= 16)
            break;
    }

    struct RemoveUnlessKept {
        const fs::path& file;
        bool keep = false;
        ~RemoveUnlessKept() {
            if (!keep) {
                std::error_code ignored;
                fs::remove(file, ignored);
            }
        }
    } cleanup{temp};

    errno = 0;
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out)
        return lastErrorText();
    for (const auto& part : parts)
        out.write(reinterpret_cast<const char*>(part.data()), std::streamsize(part.size()));
    out.flush();
    if (!out)
        return lastErrorText();
    out.close();
    if (out.fail())
        return lastErrorText();

    if (beforeRename)
        beforeRename();

    fs::rename(temp, target, ec);
    if (ec)
        return ec.message();
    cleanup.keep = true;
    return {};
}

std::string cannotSaveText(const std::string& path, const std::string& reason) {
    return "Cannot save the file \"" + path + "\": " + reason + ".";
}

std::string cannotReadText(const std::string& path, const std::string& reason) {
    return "Cannot read the file \"" + path + "\": " + reason + ".";
}

} // namespace filestore

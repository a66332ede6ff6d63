#include "files/FileStore.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace filestore {

namespace {

fs::path toPath(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string errnoText(int code) {
    if (code == 0)
        return "input/output error";
    return std::generic_category().message(code);
}

const char* const kFolderReason = "it is a folder, not a file";
const char* const kNotRegularReason = "it is not a regular file";
const char* const kReadOnlyReason = "the file is read-only or you may not write to it";

// The few calls that differ between the platforms: open without blocking, write, put on disk.
#ifdef _WIN32
using Handle = int;
Handle openForReading(const fs::path& p) {
    return ::_wopen(p.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
Handle createNew(const fs::path& p) {
    return ::_wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
}
long long readSome(Handle h, uint8_t* to, std::size_t n) {
    return ::_read(h, to, unsigned(std::min<std::size_t>(n, 1u << 30)));
}
long long writeSome(Handle h, const uint8_t* from, std::size_t n) {
    return ::_write(h, from, unsigned(std::min<std::size_t>(n, 1u << 30)));
}
bool flushToDisk(Handle h) {
    return ::_commit(h) == 0;
}
int closeHandle(Handle h) {
    return ::_close(h);
}
struct FileInfo {
    bool regular = false, folder = false;
    std::uintmax_t size = 0;
};
bool describe(Handle h, FileInfo& info) {
    struct _stat64 st {};
    if (::_fstat64(h, &st) != 0)
        return false;
    info.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    info.folder = (st.st_mode & _S_IFMT) == _S_IFDIR;
    info.size = std::uintmax_t(st.st_size);
    return true;
}
bool mayWrite(const fs::path& p) {
    return ::_waccess(p.c_str(), 2) == 0;
}
void syncFolder(const fs::path&) {}
#else
using Handle = int;
Handle openForReading(const fs::path& p) {
    return ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}
Handle createNew(const fs::path& p) {
    return ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
long long readSome(Handle h, uint8_t* to, std::size_t n) {
    return ::read(h, to, n);
}
long long writeSome(Handle h, const uint8_t* from, std::size_t n) {
    return ::write(h, from, n);
}
bool flushToDisk(Handle h) {
    return ::fsync(h) == 0;
}
int closeHandle(Handle h) {
    return ::close(h);
}
struct FileInfo {
    bool regular = false, folder = false;
    std::uintmax_t size = 0;
};
bool describe(Handle h, FileInfo& info) {
    struct stat st {};
    if (::fstat(h, &st) != 0)
        return false;
    info.regular = S_ISREG(st.st_mode);
    info.folder = S_ISDIR(st.st_mode);
    info.size = std::uintmax_t(st.st_size);
    return true;
}
bool mayWrite(const fs::path& p) {
    return ::access(p.c_str(), W_OK) == 0;
}
// The rename itself must reach the disk too, or a power cut may bring back the old name.
void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
#endif

struct OpenedFile {
    Handle handle = -1;
    ~OpenedFile() {
        if (handle >= 0)
            closeHandle(handle);
    }
};

// Opens a regular file for reading; anything else is refused before a byte is read.
ReadResult openRegular(const std::string& path, OpenedFile& file, FileInfo& info) {
    ReadResult result;
    errno = 0;
    file.handle = openForReading(toPath(path));
    if (file.handle < 0) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR) {
            result.status = ReadStatus::Missing;
            return result;
        }
        // Windows refuses to open a folder at all ("Permission denied"); the user is told what
        // it is, as where the open succeeds and the folder is found afterwards.
        std::error_code ec;
        if (fs::is_directory(toPath(path), ec)) {
            result.status = ReadStatus::NotAFile;
            result.reason = kFolderReason;
            return result;
        }
        result.reason = errnoText(code);
        return result;
    }
    if (!describe(file.handle, info)) {
        result.reason = errnoText(errno);
        return result;
    }
    result.size = info.size;
    if (!info.regular) {
        result.status = ReadStatus::NotAFile;
        result.reason = info.folder ? kFolderReason : kNotRegularReason;
        return result;
    }
    result.status = ReadStatus::Read;
    return result;
}

// Reads up to `count` bytes; fewer only at the end of the file.
bool readUpTo(Handle h, std::vector<uint8_t>& out, std::size_t count, std::string& reason) {
    out.resize(count);
    std::size_t got = 0;
    while (got < count) {
        const long long n = readSome(h, out.data() + got, count - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            reason = errnoText(errno);
            return false;
        }
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    out.resize(got);
    return true;
}

bool writeAll(Handle h, std::span<const uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const long long n = writeSome(h, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// The file a save really replaces: a symbolic link is followed to its end, so that the link
// stays and the file it names gets the new content.
fs::path followLinks(fs::path p, std::error_code& ec) {
    for (int depth = 0; depth < 40; ++depth) {
        std::error_code missing; // a name with nothing behind it yet is a file to be made
        if (!fs::is_symlink(fs::symlink_status(p, missing)))
            return p;
        const fs::path next = fs::read_symlink(p, ec);
        if (ec)
            return p;
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return p;
}

// A short name of its own for the new file, so that a target name near the system's limit
// still leaves room for it.
fs::path tempNameIn(const fs::path& folder) {
    static std::mt19937 random{std::random_device{}()};
    char name[32];
    std::snprintf(name, sizeof name, ".q50~%08x.tmp", unsigned(random()));
    return folder / name;
}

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
        result.reason = kNotRegularReason;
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

ReadResult readFile(const std::string& path, std::size_t maxBytes) {
    OpenedFile file;
    FileInfo info;
    ReadResult result = openRegular(path, file, info);
    if (result.status != ReadStatus::Read)
        return result;
    if (info.size > maxBytes) {
        result.status = ReadStatus::TooLarge;
        return result;
    }
    // One byte more than allowed tells a file that grew meanwhile from one of the allowed size.
    const std::size_t want = maxBytes == SIZE_MAX ? maxBytes : maxBytes + 1;
    if (!readUpTo(file.handle, result.bytes, std::min<std::size_t>(want, std::size_t(info.size) + 1),
                  result.reason)) {
        result.status = ReadStatus::Failed;
        result.bytes.clear();
        return result;
    }
    if (result.bytes.size() > maxBytes) {
        result.status = ReadStatus::TooLarge;
        result.size = result.bytes.size();
        result.bytes.clear();
        return result;
    }
    result.size = result.bytes.size();
    return result;
}

std::string readExactly(const std::string& path, std::size_t count, std::vector<uint8_t>& out) {
    out.clear();
    OpenedFile file;
    FileInfo info;
    const ReadResult opened = openRegular(path, file, info);
    if (opened.status == ReadStatus::Missing)
        return errnoText(ENOENT);
    if (opened.status != ReadStatus::Read)
        return opened.reason;
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!readUpTo(file.handle, bytes, count, reason))
        return reason;
    if (bytes.size() != count)
        return "the file is shorter than expected";
    out = std::move(bytes);
    return {};
}

std::string writeAtomically(const std::string& path, std::initializer_list<std::span<const uint8_t>> parts,
                            const std::function<void()>& beforeRename) {
    std::error_code ec;
    const fs::path target = followLinks(toPath(path), ec);
    if (ec)
        return ec.message();
    const fs::file_status existing = fs::status(target, ec);
    const bool replacing = existing.type() != fs::file_type::not_found && !ec;
    ec.clear();
    if (replacing) {
        if (existing.type() == fs::file_type::directory)
            return kFolderReason;
        if (existing.type() != fs::file_type::regular)
            return kNotRegularReason;
        // A file marked read-only is kept also from a user whom the system would let replace it.
        constexpr fs::perms anyWrite =
            fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
        if ((existing.permissions() & anyWrite) == fs::perms::none || !mayWrite(target))
            return kReadOnlyReason;
    }

    // In the target's own folder, so that the rename stays on one file system.
    const fs::path folder = target.parent_path();
    fs::path temp;
    OpenedFile out;
    for (int attempt = 0; attempt < 16 && out.handle < 0; ++attempt) {
        temp = tempNameIn(folder);
        errno = 0;
        out.handle = createNew(temp);
        if (out.handle < 0 && errno != EEXIST)
            break;
    }
    if (out.handle < 0)
        return errnoText(errno);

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

    for (const auto& part : parts)
        if (!writeAll(out.handle, part))
            return errnoText(errno);
    // On the disk before the new name points at it: a power cut then leaves the old file or the
    // whole new one, never an empty or partial one.
    if (!flushToDisk(out.handle))
        return errnoText(errno);
    const int closed = closeHandle(out.handle);
    out.handle = -1;
    if (closed != 0)
        return errnoText(errno);
    if (replacing) {
        fs::permissions(temp, existing.permissions(), fs::perm_options::replace, ec);
        if (ec)
            return ec.message();
    }

    if (beforeRename)
        beforeRename();

    fs::rename(temp, target, ec);
    if (ec)
        return ec.message();
    cleanup.keep = true;
    syncFolder(folder);
    return {};
}

std::string cannotSaveText(const std::string& path, const std::string& reason) {
    return "Cannot save the file \"" + path + "\": " + reason + ".";
}

std::string cannotReadText(const std::string& path, const std::string& reason) {
    return "Cannot read the file \"" + path + "\": " + reason + ".";
}

std::string notSentText(const std::string& path, const std::string& reason) {
    return "The file \"" + path + "\" was not sent to the mixer: " + reason + ".";
}

} // namespace filestore

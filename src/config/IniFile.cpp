#include "config/IniFile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unordered_set>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define Q50_POSIX_FILES 1
#endif

namespace {
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = lower(c);
    return out;
}

std::string_view unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}
} // namespace

IniFile IniFile::parse(std::string_view text) {
    IniFile ini;
    if (text.size() > kMaxFileBytes)
        text = text.substr(0, kMaxFileBytes);
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);

    Section* current = nullptr; // keys before any section belong to none
    bool currentIsDuplicate = false;
    // Names seen so far, lowered: a file of many sections or keys is read in linear time.
    std::unordered_set<std::string> sectionNames;
    std::unordered_set<std::string> keyNames; // of the current section
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // A zero byte ends what the line says; binary junk after it is not a value.
        line = trim(line.substr(0, line.find('\0')));
        if (line.empty())
            continue;

        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            if (close == std::string_view::npos) {
                current = nullptr;
                continue;
            }
            const std::string_view name = trim(line.substr(1, close - 1));
            // A repeated section is never looked at: the first one of a name is the section.
            currentIsDuplicate = !sectionNames.insert(lowered(name)).second;
            if (currentIsDuplicate) {
                current = nullptr;
                continue;
            }
            ini.sections_.push_back({std::string(name), {}});
            current = &ini.sections_.back();
            keyNames.clear();
            continue;
        }
        if (!current || currentIsDuplicate)
            continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = trim(line.substr(0, eq));
        if (key.empty())
            continue;
        if (!keyNames.insert(lowered(key)).second)
            continue;
        std::string_view v = unquote(trim(line.substr(eq + 1)));
        current->entries.push_back({std::string(key), std::string(v.substr(0, kMaxValueChars))});
    }
    return ini;
}

IniFile IniFile::load(const std::string& path) {
    // Only a regular file is read: a FIFO or a device of that name would block the start or
    // never end. The open itself must not block either, so the check is made on what was opened.
#ifdef Q50_POSIX_FILES
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    std::string text;
    char piece[4096];
    while (text.size() < kMaxFileBytes) {
        const ssize_t got = ::read(fd, piece, std::min(sizeof piece, kMaxFileBytes - text.size()));
        if (got <= 0)
            break;
        text.append(piece, std::size_t(got));
    }
    ::close(fd);
    return parse(text);
#else
    const std::filesystem::path file(std::u8string(path.begin(), path.end()));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return {};
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    // In pieces: the file is a few hundred bytes, and a buffer of the whole limit would be
    // zeroed for nothing on every read.
    std::string text;
    char chunk[4096];
    while (text.size() < kMaxFileBytes) {
        in.read(chunk, std::streamsize(std::min(sizeof chunk, kMaxFileBytes - text.size())));
        if (in.gcount() <= 0)
            break;
        text.append(chunk, std::size_t(in.gcount()));
    }
    return parse(text);
#endif
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const {
    for (const Section& s : sections_) {
        if (!sameName(s.name, section))
            continue;
        for (const Entry& e : s.entries)
            if (sameName(e.key, key))
                return e.value;
        return std::nullopt;
    }
    return std::nullopt;
}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                const std::string& def) const {
    return value(section, key).value_or(def);
}

int32_t IniFile::readInteger(std::string_view section, std::string_view key, int32_t def) const {
    const auto text = value(section, key);
    if (!text)
        return def;
    return parseInteger(*text).value_or(def);
}

std::optional<int32_t> IniFile::parseInteger(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (hex)
        s.remove_prefix(2);
    if (s.empty())
        return std::nullopt;

    // Hexadecimal spans all 32 bits (0xFFFFFFFF is -1); decimal stays within the signed range.
    const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    uint64_t v = 0;
    for (char c : s) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && lower(c) >= 'a' && lower(c) <= 'f')
            digit = lower(c) - 'a' + 10;
        else
            return std::nullopt;
        v = v * (hex ? 16 : 10) + uint64_t(digit);
        if (v > limit)
            return std::nullopt;
    }
    const uint32_t bits = uint32_t(v);
    return int32_t(negative ? uint32_t(0) - bits : bits);
}

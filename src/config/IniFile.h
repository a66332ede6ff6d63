#pragma once
// A small reader for INI text in the manner of the classic Windows profile functions: section
// and key names compare without regard to case, the first section and the first key of a name
// win, values are trimmed of surrounding blanks and of one pair of enclosing quotes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class IniFile {
  public:
    // Only this much of a file is read; the rest is ignored as if it were not there.
    static constexpr std::size_t kMaxFileBytes = 1 << 20;
    // The classic readers hand back at most this many characters of a value.
    static constexpr std::size_t kMaxValueChars = 2047;

    IniFile() = default;
    static IniFile parse(std::string_view text);
    // An unreadable or missing file, or anything that is not a regular file, gives an empty
    // IniFile; the open never blocks.
    static IniFile load(const std::string& path);

    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    std::string readString(std::string_view section, std::string_view key, const std::string& def) const;
    // Decimal, or hexadecimal after "0x", with an optional sign; anything else gives def.
    int32_t readInteger(std::string_view section, std::string_view key, int32_t def) const;

    static std::optional<int32_t> parseInteger(std::string_view text);

  private:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    std::vector<Section> sections_;
};

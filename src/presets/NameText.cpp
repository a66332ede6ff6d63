/*
 * Turns list numbers and names into the texts of the preset name tables and back, using
 * fixed-width fields padded with blanks that are read back byte for byte.
 */
#include "presets/NameText.h"

#include <cstring>

std::string presetNumberPrefix(int32_t n) {
    std::string digits = std::to_string(n);
    // 7 gives "007." and 42 gives "042."; negative numbers take the last form.
    if (n >= 0 && n <= 9)
        return "00" + digits + ".";
    if (n >= 10 && n <= 99)
        return "0" + digits + ".";
    return digits + ".";
}

int32_t padWithSpaces(uint8_t* dest, const char* text, int32_t count) {
    if (count <= 0)
        return count;
    const std::size_t length = text ? std::strlen(text) : 0;
    for (int32_t i = 0; i < count; ++i)
        dest[i] = std::size_t(i) < length ? uint8_t(text[i]) : uint8_t(' ');
    return count;
}

std::string bytesToText(const uint8_t* bytes, int32_t count) {
    if (count <= 0)
        return {};
    return std::string(reinterpret_cast<const char*>(bytes), std::size_t(count));
}

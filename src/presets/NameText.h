#pragma once
// The texts of the preset name tables: the list number in front of a name, a name written into its
// fixed-width field, and a field read back as text.
#include <cstdint>
#include <string>

// "00%d." for 0..9, "0%d." for 10..99, "%d." otherwise.
std::string presetNumberPrefix(int32_t n);

// Writes exactly `count` bytes: the text, blanks after its end, no terminator.
int32_t padWithSpaces(uint8_t* dest, const char* text, int32_t count);

// A text of exactly `count` characters, character i being byte i (zero bytes included).
std::string bytesToText(const uint8_t* bytes, int32_t count);

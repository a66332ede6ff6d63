#pragma once
// A frame in words, for a person reading a trace: the command by name and the fields that
// matter (preset kind and place, memory area and packet, firmware target and block, status),
// the same reading as the Wireshark dissector in tools/wireshark. Text the mixer sent (preset
// names) is shown with its control bytes escaped, never raw.
#include <cstddef>
#include <cstdint>
#include <string>

enum class FrameDirection : uint8_t { ToMixer, FromMixer };

// "PRESET_LIST", ..., or null for a code outside the catalogue.
const char* commandName(uint8_t code);

// One line: "FIRMWARE_DATA_MAIN target 0 (main controller) block 5",
// "MEMORY_EXPORT area 4 (scene) packet 1, 4012 bytes", "END_OF_IMAGE",
// "PRESET_LIST reply, list 1 (DSP Channel): 48 names, first \"SimDsp 01\"".
// Bytes that are no frame say so: "not a frame (3 bytes: 02 00 01)".
std::string describeFrame(const uint8_t* bytes, std::size_t size, FrameDirection direction);

// A name the mixer sent (Latin-1), as q50ctl prints names: control bytes (C0, DEL, C1) as \xHH,
// the backslash doubled, letters in UTF-8; trailing blanks and everything from the first zero
// byte on left out (names are 16 bytes, padded).
std::string escapeMixerText(const uint8_t* bytes, std::size_t size);

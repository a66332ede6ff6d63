#pragma once
// What a memory export file or a preset file must look like before anything of it goes to the
// mixer: its length, its header text and the head of every frame it holds (start mark, command,
// area or kind, packet number). The device code (bytes 4 to 7) and the contents behind the heads
// are the mixer's and are never looked at, so every file a mixer sent passes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace filecheck {

// Empty when `file` (the whole file) is a memory export file; otherwise why not, in words that
// name the first bad place ("packet 7 ...").
std::string memoryFileProblem(std::span<const uint8_t> file);

// The same for a preset file of `kind` (0..3), whose scene presets are one byte longer with
// `utype`.
std::string presetFileProblem(std::span<const uint8_t> file, int kind, bool utype);

// "it is 12 bytes long; a memory export file is 113784 bytes"
std::string lengthProblem(std::uintmax_t size, std::size_t expected, const std::string& what);

} // namespace filecheck

#pragma once
// Helpers for the protocol, preset and memory tests: a captured debug trace, a connected fake
// link, a scratch folder, and frames built from hex.
#include "protocol/ActiveLink.h"
#include "protocol/Trace.h"
#include "support/Fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

inline void PrintTo(const RecordedNotice& n, std::ostream* os) {
    *os << "{" << n.windowClass << " " << n.message << " w=" << n.wParam << " l=" << n.lParam << "}";
}

// Collects debugLog lines while it lives.
struct TraceCapture {
    std::vector<std::string> lines;
    TraceCapture() {
        setDebugSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~TraceCapture() { setDebugSink({}); }
};

// An ActiveLink holding a FakeClient that reports itself connected.
struct LinkWithFake {
    ActiveLink link;
    FakeClient* client;
    LinkWithFake() {
        auto owned = std::make_unique<FakeClient>();
        client = owned.get();
        link.adopt(std::move(owned));
    }
    std::vector<std::string> writtenHex() const {
        std::vector<std::string> out;
        for (const auto& w : client->writes)
            out.push_back(toHex(w));
        return out;
    }
};

// A folder of its own under the system's temporary folder, removed with everything in it.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        static std::atomic<int> counter{0};
        path = std::filesystem::temp_directory_path() /
               ("q50-test-" + std::to_string(std::random_device{}()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

inline std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A frame of `length` bytes: head with byte 3 = low eight bits of the length, the command, the
// given bytes from 9 on, a filler pattern after them, and the terminator.
inline std::vector<uint8_t> makeFrame(std::size_t length, uint8_t command, std::vector<uint8_t> from9 = {},
                                      uint8_t fill = 0x00) {
    std::vector<uint8_t> f(length, fill);
    const uint8_t head[] = {0x01, 0x20, 0x03, uint8_t(length & 0xFF), 0x00, 0x01, 0x00, 0x01, command};
    for (std::size_t i = 0; i < 9 && i < length; ++i)
        f[i] = head[i];
    for (std::size_t i = 0; i < from9.size() && 9 + i < length; ++i)
        f[9 + i] = from9[i];
    if (length > 0)
        f[length - 1] = 0x40;
    return f;
}

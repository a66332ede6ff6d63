#pragma once
// Helpers for the protocol, preset and memory tests: a captured debug trace, a connected fake
// link, a scratch folder, and files read and written whole.
#include "protocol/ActiveLink.h"
#include "protocol/Trace.h"
#include "support/Fakes.h"
#include "support/Frames.h"
#include "support/ScratchDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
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

inline std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(fromUtf8(path), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(fromUtf8(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

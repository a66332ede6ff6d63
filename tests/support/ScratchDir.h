#pragma once
// A scratch folder for the plain-C++ tests. Paths cross the code's interfaces as UTF-8 text;
// these helpers never let them pass through the system's narrow code page (on Windows that
// would turn letters outside it into '?').
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

inline std::filesystem::path fromUtf8(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string toUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A folder of its own under the system's temporary folder, removed with everything in it.
struct ScratchDir {
    std::filesystem::path path;
    // tag: a part of the folder's name, to give it letters of any script.
    explicit ScratchDir(const std::string& tag = "q50-test") {
        static std::atomic<int> counter{0};
        path = std::filesystem::temp_directory_path() /
               fromUtf8(tag + "-" + std::to_string(std::random_device{}()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // The folder itself and a file in it, as UTF-8 text.
    std::string dir() const { return toUtf8(path); }
    std::string file(const std::string& name) const { return toUtf8(path / fromUtf8(name)); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path))
            out.push_back(toUtf8(e.path().filename()));
        std::sort(out.begin(), out.end());
        return out;
    }
};

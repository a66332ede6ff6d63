#pragma once
// The fuzz targets' forms of the narrow interfaces: the tests' fakes, set for long runs, and
// prompts whose every answer is drawn from the fuzz input. Every file name a prompt hands out
// lies in one scratch folder from a fixed set, so that a long run neither writes outside that
// folder nor fills the disk.
#include "support/Fakes.h"
#include "support/Frames.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fuzz {

// Stops the run with a report the fuzzer records as a crash.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

inline void writeFile(const std::filesystem::path& path, const uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

inline void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    writeFile(path, bytes.data(), bytes.size());
}

// A well-formed frame of `length` bytes: head, command, selector, a filler and the terminator.
inline std::vector<uint8_t> makeFrame(std::size_t length, uint8_t command, uint8_t selector,
                                      uint8_t fill = 0x5A) {
    return ::makeFrame(length, command, {selector}, fill);
}

// A scratch folder per process, removed at exit. `ro/` holds well-formed files that loads may
// pick; `rw/` takes every save and is emptied whenever an input saved something, so that no
// input sees files an earlier one left behind.
class Scratch {
  public:
    static Scratch& get() {
        static Scratch s;
        return s;
    }
    std::filesystem::path root;
    std::filesystem::path ro() const { return root / "ro"; }
    std::filesystem::path rw() const { return root / "rw"; }

    void resetWritable() {
        if (!dirty)
            return;
        std::error_code ec;
        std::filesystem::remove_all(rw(), ec);
        std::filesystem::create_directories(rw(), ec);
        dirty = false;
    }
    bool dirty = false;

  private:
    Scratch() {
        // Memory-backed when there is such a folder: every input goes through a file.
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                               ? "/dev/shm"
                                               : std::filesystem::temp_directory_path();
        std::string tmpl = (base / "q50fuzz.XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            fail("no scratch folder");
        root = tmpl;
        std::filesystem::create_directories(ro() / "folder.ept");
        std::filesystem::create_directories(rw());
        for (int kind = 0; kind < kPresetKinds; ++kind)
            writeFile(ro() / ("valid" + std::string(presetFileExts[std::size_t(kind)])),
                      presetFile(kind, false));
        writeFile(ro() / "valid3939.sScen", presetFile(Scene, true));
        writeFile(ro() / "valid.ept", memoryFile());
        const uint8_t shortFile[] = {'*', '*'};
        writeFile(ro() / "short.sDsp", shortFile, sizeof shortFile);
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

// Yes/No and file names from the input; once the input is used up, No and Cancel.
class FuzzPrompts : public UserPrompts {
  public:
    explicit FuzzPrompts(FuzzedDataProvider& in) : in_(in) {}
    bool askYesNo(const std::string&, const std::string&) override { return in_.ConsumeBool(); }
    std::optional<std::string> openFileName(const std::string&) override { return pick(false); }
    std::optional<std::string> saveFileName(const std::string&) override { return pick(true); }
    void showMessage(const std::string& text, const std::string&) override { shown += text.size(); }
    std::size_t shown = 0;

  private:
    std::optional<std::string> pick(bool forSaving) {
        const Scratch& s = Scratch::get();
        const std::string ro = s.ro().string();
        const std::string rw = s.rw().string();
        const std::string names[] = {
            "",
            " \t ",
            rw + "/a",
            "  " + rw + "/b.sDsp ",
            rw + "/a.sDsp",
            rw + "/a.ept",
            rw + "/.",
            ro + "/folder.ept",
            ro + "/missing.sGEQ",
            ro + "/short.sDsp",
            ro + "/valid.sDsp",
            ro + "/valid.sGEQ",
            ro + "/valid.sDFX",
            ro + "/valid.sScen",
            ro + "/valid3939.sScen",
            ro + "/valid.ept",
        };
        const std::size_t count = sizeof names / sizeof names[0];
        const auto i = in_.ConsumeIntegralInRange<std::size_t>(0, count);
        if (i == count)
            return std::nullopt;
        // A save onto a name of the read-only set adds an extension, so it never replaces a
        // file that a load picks; the few files it leaves there are never opened.
        if (forSaving)
            Scratch::get().dirty = true;
        return names[i];
    }
    FuzzedDataProvider& in_;
};

// A link that takes every frame whole and checks only what holds for every frame the tool sends;
// onWrite, when set, sees each one after the check.
inline std::unique_ptr<FakeClient>
checkedClient(std::function<void(const std::vector<uint8_t>&)> onWrite = {}) {
    auto client = std::make_unique<FakeClient>();
    client->recordWrites = false;
    client->onWrite = [then = std::move(onWrite)](const std::vector<uint8_t>& frame) {
        if (frame.empty() || frame.size() > kLongestFrame)
            fail("a write longer than the longest frame");
        if (then)
            then(frame);
    };
    return client;
}

// Counts notices, keeps none.
struct CountingNotices : RecordingNoticeSink {
    CountingNotices() { recordNotices = false; }
};

// A clock that moves only when slept on; processEvents runs whatever the target hands it, as
// the window system would deliver more received bytes during a handler.
using FuzzPump = FakePump;

} // namespace fuzz

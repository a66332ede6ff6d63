#pragma once
// Fuzz-local forms of the narrow interfaces. Every answer the user or the link would give is
// drawn from the fuzz input, and every file name a prompt hands out lies in one scratch folder
// from a fixed set, so that a long run neither writes outside that folder nor fills the disk.
#include "presets/MemoryImage.h"
#include "presets/MemoryTransfer.h"
#include "presets/PresetTransfer.h"
#include "presets/Updatedefine.h"
#include "protocol/Client.h"
#include "protocol/CmdFrame.h"
#include "protocol/EventPump.h"
#include "protocol/Notices.h"
#include "protocol/UserPrompts.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
    std::vector<uint8_t> f(length, fill);
    f[0] = kFrameStart0;
    f[1] = kFrameStart1;
    f[2] = kFrameStart2;
    f[3] = uint8_t(length & 0xFF);
    f[4] = 0;
    f[5] = 1;
    f[6] = 0;
    f[7] = 1;
    f[8] = command;
    f[9] = selector;
    f[length - 1] = kFrameEnd;
    return f;
}

// The PRESET_DATA_READ reply a preset file holds after its header.
inline std::vector<uint8_t> presetFrame(int kind, bool utype) {
    auto f = makeFrame(std::size_t(presetDataSizes(kind, utype)), PRESET_DATA_READ, uint8_t(kind + 1));
    f[10] = 1;
    return f;
}

inline std::vector<uint8_t> presetFile(int kind, bool utype) {
    std::vector<uint8_t> file(kPresetFileHeader.begin(), kPresetFileHeader.end());
    const auto frame = presetFrame(kind, utype);
    file.insert(file.end(), frame.begin(), frame.end());
    return file;
}

// One MEMORY_EXPORT packet as the mixer sends it (no terminator rule, byte 10 the number).
inline std::vector<uint8_t> memoryPacket(int packet) {
    const auto slot = MemoryImage::slotOf(packet);
    auto f = makeFrame(slot->size, MEMORY_EXPORT, uint8_t(slot->area), uint8_t(packet * 7));
    f[10] = uint8_t(packet);
    return f;
}

// A whole .ept file: header and the 30 packets in their slots.
inline std::vector<uint8_t> memoryFile() {
    std::vector<uint8_t> file(kMemoryFileHeader.begin(), kMemoryFileHeader.end());
    for (int n = 1; n <= MemoryImage::kPackets; ++n) {
        const auto p = memoryPacket(n);
        file.insert(file.end(), p.begin(), p.end());
    }
    return file;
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

// A link that takes every frame whole and checks only what holds for every frame the tool sends.
class FuzzClient : public Client {
  public:
    void setAddress(const std::string& a) override { address = a; }
    std::string getAddress() const override { return address; }
    void open() override { connected = true; }
    void close() override { connected = false; }
    int32_t write(const uint8_t* data, int32_t count) override {
        if (count < 1 || std::size_t(count) > kLongestFrame)
            fail("a write longer than the longest frame");
        bytesWritten += std::size_t(count) + data[count - 1];
        if (onWrite)
            onWrite(data, std::size_t(count));
        return count;
    }
    int32_t read(uint8_t*, int32_t) override { return 0; }
    bool isConnected() const override { return connected; }
    int32_t available() const override { return 0; }

    std::string address;
    bool connected = true;
    std::size_t bytesWritten = 0;
    std::function<void(const uint8_t*, std::size_t)> onWrite;
};

class CountingNotices : public NoticeSink {
  public:
    intptr_t sendWindowNotice(std::string_view, int, intptr_t w, intptr_t l) override {
        ++count;
        last = w + l;
        return 0;
    }
    std::size_t count = 0;
    intptr_t last = 0;
};

// A clock that moves only when slept on; processEvents runs whatever the target hands it, as
// the window system would deliver more received bytes during a handler.
class FuzzPump : public EventPump {
  public:
    int64_t nowMs() override { return now; }
    void processEvents() override {
        if (onProcessEvents)
            onProcessEvents();
    }
    void sleepMs(int ms) override { now += ms; }
    int64_t now = 0;
    std::function<void()> onProcessEvents;
};

} // namespace fuzz

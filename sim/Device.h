#pragma once
// The mixer's state and its answers: preset names and data, the 30 memory packets, and the
// firmware images it receives. Knows nothing of links; faults that concern the exchange itself
// (not-ready, failed or repeated blocks, withheld packets, drops) are decided here.
#include "Log.h"
#include "Options.h"
#include "Wire.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct Reply {
    // Restart: the main controller's image is complete (--reboot-drop, --reboot-silent).
    enum Kind { Send, Drop, Restart } kind;
    Bytes bytes;
    int lateMs = 0; // on top of the link's own delays: the mixer's work before this reply
};

class Device {
  public:
    Device(const Options& options, Log& log);

    // Load the optional files named by the options; false with a reason on a bad file.
    bool loadNames(const std::string& path, std::string& error);
    bool loadMemory(const std::string& path, std::string& error);

    std::vector<Reply> onFrame(const Bytes& frame);
    std::vector<Reply> onEndOfImage();

    // Writes every state file into the output directory (no-op without one).
    void writeState();

  private:
    struct Target {
        int count = -1; // blocks announced by the start request; -1 before any
        Bytes image;
    };

    void onPresetList(const Bytes& f, std::vector<Reply>& out);
    void onNameSave(const Bytes& f);
    void onPresetDelete(const Bytes& f);
    void onPresetRead(const Bytes& f, std::vector<Reply>& out);
    void onPresetWrite(const Bytes& f, std::vector<Reply>& out);
    void onMemoryExport(std::vector<Reply>& out);
    void onMemoryImport(const Bytes& f, std::vector<Reply>& out);
    void onFirmwareStart(const Bytes& f, std::vector<Reply>& out);
    void onFirmwareData(const Bytes& f, std::vector<Reply>& out);
    void completeTarget(int target);
    void restartAfter(int target, std::vector<Reply>& out) const;

    Bytes firmwareReply(uint8_t command, int target, int next, uint8_t status) const;
    Bytes presetFrame(int kind, int place) const;
    Bytes defaultMemoryPacket(int packet) const;
    uint8_t* name(int list, int index);

    void writeNames();
    void writeMemory();
    void writePresets();
    void writeTarget(int target);
    void writeFile(const std::string& name, const Bytes& data);

    const Options& opt_;
    Log& log_;
    bool silent_;
    std::array<Bytes, 4> names_; // list code - 1 -> capacity x 16 bytes
    std::array<Bytes, MemoryPackets> memory_;
    std::array<Bytes, 4> lastWritten_; // kind - 1 -> last PRESET_DATA_WRITE frame
    std::vector<std::string> presetWrites_;
    std::array<Target, 4> targets_;
    int lastTarget_ = 0;
    // One-shot faults already spent
    std::set<TargetBlock> dropsDone_, repeatsDone_;
    std::set<int> askPastDone_;
    std::set<TargetBlock> slowBlocksDone_;
    bool slowAckDone_ = false;
    bool silenceBegun_ = false;
    std::optional<std::chrono::steady_clock::time_point> silentUntil_; // --silent-for
    bool exportDropDone_ = false, importDropDone_ = false, listDropDone_ = false;
};

} // namespace sim

#pragma once
// The operations the preset window and the name dialog call, recorded, for every window test of
// them. The memory operations lock and unlock the window with notice 407 as the main window does;
// notices reach the window through the real notice sink.
#include "presets/PresetOperations.h"
#include "presets/TData.h"
#include "protocol/Notices.h"
#include "shell/QtNoticeSink.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

inline std::string presetCall(const char* name, std::initializer_list<int> args) {
    std::string s = std::string(name) + "(";
    for (int a : args)
        s += (s.back() == '(' ? "" : ",") + std::to_string(a);
    return s + ")";
}

class FakePresetOperations : public PresetOperations, public MemoryUploadState {
  public:
    TData& data() override { return tdata; }
    bool isConnected() override { return connected; }
    void waitMs(int ms) override { calls.push_back(presetCall("waitMs", {ms})); }
    void requestPresetList(int code) override {
        ++listRequests;
        calls.push_back(presetCall("requestPresetList", {code}));
    }
    void renamePreset(int kind, int index, int channel) override {
        ++listRequests;
        calls.push_back(presetCall("renamePreset", {kind, index, channel}));
    }
    void deletePreset(int kind, int index) override {
        ++listRequests;
        deleted.push_back(index);
        calls.push_back(presetCall("deletePreset", {kind, index}));
    }
    void sendPresetDataRead(int kind, int index) override {
        calls.push_back(presetCall("sendPresetDataRead", {kind, index}));
    }
    bool loadPresetFile(int kind) override {
        calls.push_back(presetCall("loadPresetFile", {kind}));
        return fileAccepted;
    }
    void sendPresetDataWrite(int kind, int channel) override {
        calls.push_back(presetCall("sendPresetDataWrite", {kind, channel}));
    }
    void startMemoryExport() override {
        calls.push_back("startMemoryExport");
        startMemoryTransfer(true);
    }
    void startMemoryImport() override {
        calls.push_back("startMemoryImport");
        startMemoryTransfer(fileAccepted);
    }
    void showMessage(const std::string& text) override { messages.push_back(text); }
    int memoryUploadPacket() const override { return uploadPacket; }
    int memoryUploadOverdueSeconds() const override { return uploadOverdue; }
    UploadEnd takeUnseenUploadEnd() override { return std::exchange(unseenEnd, {}); }

    void notice(int code, int value) { notifyPresetWindow(sink, PresetNotice(code), value); }

    // A memory upload under way: the packet awaited, and for how long past its deadline.
    int uploadPacket = 0;
    int uploadOverdue = -1;
    // How an upload ended while no preset window was open.
    UploadEnd unseenEnd;

    TData tdata;
    QtNoticeSink sink;
    bool connected = true;
    bool fileAccepted = true;
    std::vector<std::string> calls;
    std::vector<std::string> messages;
    // Name list reads asked for, alone or after a rename or a delete.
    int listRequests = 0;
    // Places deleted.
    std::vector<int> deleted;

  private:
    void startMemoryTransfer(bool fileOk) {
        if (!connected)
            showMessage("No connected to device");
        notice(NOTICE_MEMORY_CONTROLS, connected && fileOk ? 0 : 1);
    }
};

#pragma once
// What the preset window and the name dialog ask of the rest of the tool. PresetService, in the
// core that the main window's side holds, provides the real one; window tests use a fake that
// records the calls.
#include <string>

class TData;

class PresetOperations {
  public:
    virtual ~PresetOperations() = default;

    virtual TData& data() = 0;
    // activeClient is set and connected.
    virtual bool isConnected() = 0;
    // The window's 1000 ms pauses before a request.
    virtual void waitMs(int ms) = 0;

    virtual void requestPresetList(int code) = 0;
    virtual void sendPresetNameSave(int kind, int index, int channel) = 0;
    virtual void sendPresetDelete(int kind, int index) = 0;
    virtual void sendPresetDataRead(int kind, int index) = 0;
    virtual bool loadPresetFile(int kind) = 0;
    virtual void sendPresetDataWrite(int kind, int channel) = 0;
    // Reads the mixer's memory into a file (the "Memory Import" button).
    virtual void startMemoryExport() = 0;
    // Writes a memory file into the mixer (the "Memory Export" button); once the mixer has
    // taken it all, the preset names are read again.
    virtual void startMemoryImport() = 0;
    // The memory upload under way: the packet whose acknowledgement it waits for (0: none runs),
    // how long that has been overdue (-1: not overdue), and the user's stop (false: none ran).
    virtual int memoryUploadPacket() { return 0; }
    virtual int memoryUploadOverdueSeconds() { return -1; }
    virtual bool stopMemoryUpload() { return false; }
    // A plain message box ("cannot empty......").
    virtual void showMessage(const std::string& text) = 0;
};

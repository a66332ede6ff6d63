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
    // The name the dialog left in the name table goes to the place, and the lists are read back
    // (their end, NOTICE_PRESET_LISTS_READ, says what the mixer took).
    virtual void renamePreset(int kind, int index, int channel) = 0;
    // The place deleted, and the lists read back.
    virtual void deletePreset(int kind, int index) = 0;
    // The preset read, and saved to a file the user is asked for once it came.
    virtual void sendPresetDataRead(int kind, int index) = 0;
    // Asks for a preset file and reads it; true when it holds a preset of the kind.
    virtual bool loadPresetFile(int kind) = 0;
    // Writes the preset loadPresetFile read.
    virtual void sendPresetDataWrite(int kind, int channel) = 0;
    // Reads the mixer's memory into a file (the "Memory Import" button).
    virtual void startMemoryExport() = 0;
    // Writes a memory file into the mixer (the "Memory Export" button); once the mixer has
    // taken it all, the preset names are read again.
    virtual void startMemoryImport() = 0;
    // A plain message box ("cannot empty......").
    virtual void showMessage(const std::string& text) = 0;
};

// Where the memory upload to the mixer stands. Kept apart from the operations: an upload outlives
// the window that started it (and the operations object it was given, such as the logbook's), so
// the window reads it from whoever holds the upload itself.
class MemoryUploadState {
  public:
    virtual ~MemoryUploadState() = default;
    // The packet whose acknowledgement the upload waits for; 0 when none runs.
    virtual int memoryUploadPacket() const = 0;
    // How long that acknowledgement has been overdue; -1 when it is not.
    virtual int memoryUploadOverdueSeconds() const = 0;
    // How the last upload ended when no preset window was open to show it: in the words the main
    // window showed, and whether the mixer took it whole. The text is empty when that was shown
    // already or none did. Taking it forgets it: one window shows it.
    struct UploadEnd {
        std::string text;
        bool whole = false;
    };
    virtual UploadEnd takeUnseenUploadEnd() = 0;
};

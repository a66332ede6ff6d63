#pragma once
// The preset window's operations with their entries in the logbook: every call passes to the
// preset service unchanged, and the ones that change the mixer (a name saved, a place deleted, a
// preset file written, the memory exported or imported) begin an entry that the service's
// reports complete. Lives as long as the window it serves.
#include "logbook/Logbook.h"
#include "presets/PresetService.h"

#include <QString>

#include <memory>

class PresetRecorder : public PresetOperations {
  public:
    // mixer: the link's address or serial port as the main window shows it.
    PresetRecorder(PresetService& service, const QString& mixer,
                   const QString& logbookPath = logbook::Logbook::defaultPath());
    ~PresetRecorder() override;
    PresetRecorder(const PresetRecorder&) = delete;
    PresetRecorder& operator=(const PresetRecorder&) = delete;

    TData& data() override { return s_.data(); }
    bool isConnected() override { return s_.isConnected(); }
    void waitMs(int ms) override { s_.waitMs(ms); }
    void requestPresetList(int code) override { s_.requestPresetList(code); }
    void renamePreset(int kind, int index, int channel) override;
    void deletePreset(int kind, int index) override;
    void sendPresetDataRead(int kind, int index) override { s_.sendPresetDataRead(kind, index); }
    bool loadPresetFile(int kind) override;
    void sendPresetDataWrite(int kind, int channel) override;
    void startMemoryExport() override;
    void startMemoryImport() override;
    void showMessage(const std::string& text) override { s_.showMessage(text); }

  private:
    void begin(const QString& operation, const QString& detail);
    void end(const QString& result, const QString& reason);
    void report(int code, int value);
    PresetService& s_;
    QString mixer_;
    logbook::Logbook book_;
    std::unique_ptr<logbook::Run> run_;
    PresetReports::Listener before_;
    int lastPacket_ = 0;
    QString presetFile_; // the preset file loaded last, written by the next preset put
};

#pragma once
// The tool's core on one mixer: the name tables, the one open link, the receive assembler, the
// dispatcher, the preset and memory features, the firmware transfer and the one read loop that
// carries the link's bytes into them. The windows' side, q50ctl and the tests each hold one, so
// the parts are wired together in this one place. Plain C++: the front end hands in its forms
// of the notice sink, the user's answers and the clock.
#include "firmware/FirmwareStore.h"
#include "firmware/FirmwareTransfer.h"
#include "presets/PresetService.h"
#include "presets/TData.h"
#include "protocol/ActiveLink.h"
#include "protocol/Dispatcher.h"
#include "protocol/EventPump.h"
#include "protocol/Notices.h"
#include "protocol/ReadLoop.h"
#include "protocol/RxAssembler.h"
#include "protocol/UserPrompts.h"

#include <filesystem>
#include <functional>

struct MixerCoreSetup {
    NoticeSink& notices;
    UserPrompts& prompts;
    EventPump& pump;
    // The name tables the windows show; null: the core's own.
    TData* data = nullptr;
    // The images a firmware update sends; null: an empty store until setStore() hands one over.
    const FirmwareStore* firmwareImages = nullptr;
};

class MixerCore {
  public:
    explicit MixerCore(MixerCoreSetup setup);
    MixerCore(const MixerCore&) = delete;
    MixerCore& operator=(const MixerCore&) = delete;

    // The configuration's device variant flag: it selects the length of a scene preset, for the
    // assembler and the preset files alike.
    void setUtype(bool on);
    bool utype() const { return Utype; }
    const bool& utypeFlag() const { return Utype; }

    // The link reported bytes: read them into the assembler (see ReadLoop).
    void readFrom(Client& client) { readLoop.readFrom(client); }

    // Each complete frame goes first to onFrame (a trace, a front end's look at what came), then to
    // the dispatcher, then to onFrameHandled.
    std::function<void(const Frame&)> onFrame;
    std::function<void()> onFrameHandled;

  private:
    TData ownData_;
    FirmwareStore noImages_{std::filesystem::path()};
    bool Utype = false;

  public:
    TData& data;
    ActiveLink activeClient;
    Dispatcher dispatcher;
    RxAssembler RxQueue;
    ReadLoop readLoop;
    PresetService presets;
    FirmwareTransfer firmware;
};

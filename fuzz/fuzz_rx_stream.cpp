// The receive path as the tool runs it: a byte stream in chunks into the assembler, every
// frame through the dispatcher to the handlers of every feature, with the user's answers and
// actions, link losses and queue clears interleaved as the input decides. Bytes can also arrive
// while a handler lets pending messages run, as they do in the tool.
#include "FuzzSupport.h"

#include "firmware/FirmwareStore.h"
#include "firmware/FirmwareTransfer.h"
#include "presets/PresetService.h"
#include "protocol/ActiveLink.h"
#include "protocol/Commands.h"
#include "protocol/Dispatcher.h"
#include "protocol/RxAssembler.h"
#include "protocol/Trace.h"
#include "support/RxReference.h"

#include <memory>

namespace {

// Images of 0, 1, 6 blocks and the full 1 MiB, so that block numbers meet every edge.
FirmwareStore& firmwareStore() {
    static FirmwareStore* store = [] {
        auto* s = new FirmwareStore("/nonexistent-q50-lib");
        std::vector<uint8_t> image(kFirmwareImageSize, 0xA5);
        s->prepareFirmwareImage(MCU, image.data(), 5 * 1024 + 7);
        s->prepareFirmwareImage(KEY, image.data(), 0);
        s->prepareFirmwareImage(DSP1, image.data(), kFirmwareImageSize);
        s->prepareFirmwareImage(DSP2, image.data(), 1);
        return s;
    }();
    return *store;
}

struct Rig {
    explicit Rig(FuzzedDataProvider& in)
        : in(in), prompts(in), rx([this](Frame f) { onFrame(std::move(f)); }),
          presets(link, notices, prompts, data, pump, utype), firmware(link, notices, pump, firmwareStore()) {
        auto client = fuzz::checkedClient();
        this->client = client.get();
        link.adopt(std::move(client));
        presets.registerHandlers(dispatcher);
        firmware.registerHandlers(dispatcher);
        pump.onProcessEvents = [this] {
            if (this->in.ConsumeBool())
                feedChunk();
        };
    }

    void onFrame(Frame f) {
        if (f.size() < kShortestFrame || f.size() > kLongestFrame)
            fuzz::fail("a frame outside the frame lengths");
        if (f[0] != kFrameStart0 || f[1] != kFrameStart1 || f[2] != kFrameStart2)
            fuzz::fail("a frame without its start mark");
        dispatcher.dispatchResponse(std::move(f));
    }

    void feedChunk() {
        const auto n = in.ConsumeIntegralInRange<std::size_t>(1, 4096);
        const auto bytes = in.ConsumeBytes<uint8_t>(n);
        rx.feed(bytes.data(), bytes.size());
        if (rx.queued() > RxAssembler::kQueueBound)
            fuzz::fail("the receive queue grew past its bound");
    }

    int smallInt(int lo, int hi) { return in.ConsumeIntegralInRange<int>(lo, hi); }

    void userAction() {
        switch (in.ConsumeIntegralInRange<int>(0, 15)) {
        case 0:
            presets.requestPresetList(smallInt(-1, 6));
            break;
        case 1:
            presets.renamePreset(smallInt(-1, 4), smallInt(-1, 110), smallInt(-1, 31));
            break;
        case 2:
            presets.deletePreset(smallInt(-1, 4), smallInt(-1, 110));
            break;
        case 3:
            presets.sendPresetDataRead(smallInt(-1, 4), smallInt(-1, 110));
            break;
        case 4:
            presets.loadPresetFile(smallInt(-1, 4));
            break;
        case 5:
            presets.sendPresetDataWrite(smallInt(-1, 4), smallInt(-1, 31));
            break;
        case 6:
            presets.startMemoryExport();
            break;
        case 7:
            presets.startMemoryImport();
            break;
        case 8:
            presets.memory().sendMemoryPacket(smallInt(-1, 31));
            break;
        case 9:
            firmware.setCurrentTarget(smallInt(-1, 4));
            // As an update run does: only the target under way has its replies answered.
            firmware.setTargetUnderWay(firmware.currentTarget());
            firmware.sendFirmwareStart(firmware.currentTarget());
            break;
        case 10:
            firmware.sendFirmwareBlock(smallInt(-2, 1030), smallInt(-1, 4));
            break;
        case 11:
            utype = !utype;
            rx.setUtype(utype);
            break;
        case 12:
            firmware.sendFirmwareBegin();
            break;
        case 13:
            data.setPresetName(smallInt(-1, 4), smallInt(-1, 110), in.ConsumeRandomLengthString(24));
            break;
        case 14:
            if (data.presetItemText(smallInt(-1, 110), smallInt(-1, 4)).empty())
                fuzz::fail("an empty preset item text");
            break;
        default:
            presets.memory().missingPackets();
            break;
        }
    }

    void run() {
        while (in.remaining_bytes() > 0) {
            const int op = in.ConsumeIntegralInRange<int>(0, 15);
            if (op < 11)
                feedChunk();
            else if (op < 13)
                userAction();
            else if (op == 13)
                client->connected = !client->connected;
            else if (op == 14)
                rx.clear();
            else
                presets.waitMs(1000);
        }
    }

    FuzzedDataProvider& in;
    fuzz::FuzzPrompts prompts;
    fuzz::CountingNotices notices;
    fuzz::FuzzPump pump;
    TData data;
    bool utype = false;
    ActiveLink link;
    FakeClient* client = nullptr;
    Dispatcher dispatcher;
    RxAssembler rx;
    PresetService presets;
    FirmwareTransfer firmware;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::Scratch::get();
    firmwareStore();
    // The trace texts are still built; where they go does not matter here.
    setDebugSink([](std::string_view text) {
        static volatile std::size_t sink;
        sink = sink + text.size();
    });
    return 0;
}

// The input itself as a stream, assembled whole and in pieces whose sizes the input's own bytes
// choose, must give the frames of the byte-by-byte reference of the rules.
void checkSplits(const uint8_t* data, std::size_t size) {
    for (bool utype : {false, true}) {
        rxref::ByteAssembler reference(utype);
        reference.feed(data, size);
        for (int way = 0; way < 2; ++way) {
            std::vector<Frame> frames;
            RxAssembler rx([&](Frame f) { frames.push_back(std::move(f)); });
            rx.setUtype(utype);
            for (std::size_t at = 0; at < size;) {
                const std::size_t piece = way == 0 ? size : 1 + data[at] % 61;
                const std::size_t n = std::min(piece, size - at);
                rx.feed(data + at, n);
                at += n;
            }
            if (frames != reference.frames || rx.queued() != reference.queued())
                fuzz::fail("the assembler differs from the byte-by-byte rules");
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    checkSplits(data, size);
    fuzz::Scratch::get().resetWritable();
    FuzzedDataProvider in(data, size);
    Rig rig(in);
    rig.utype = in.ConsumeBool();
    rig.rx.setUtype(rig.utype);
    rig.run();
    return 0;
}

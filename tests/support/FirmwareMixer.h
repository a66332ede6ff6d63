#pragma once
// A console's side of a firmware update for tests without a simulator: it answers every start
// and data frame the tool writes, one reply per frame, and holds its replies until the test lets
// them arrive, so nothing reaches the tool inside its own write. Each reply can take a fixed time
// on the fake clock, which gives known block times.
#include "firmware/FirmwareStore.h"
#include "protocol/CmdFrame.h"
#include "protocol/Commands.h"
#include "protocol/RxAssembler.h"
#include "support/Fakes.h"
#include "support/Frames.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <set>
#include <vector>

// A firmware reply as the console sends it: header, `body` from byte 8 on, terminator.
inline Frame firmwareReply(std::initializer_list<int> body) {
    return replyFrame(body);
}

struct FirmwareMixer {
    void onWrite(const std::vector<uint8_t>& f) {
        if (silent)
            return;
        if (f.size() == 15 && (f[8] == FIRMWARE_START || f[8] == FIRMWARE_START_MAIN)) {
            const int t = f[9];
            started = t;
            announced = f[10] << 8 | f[11];
            outbox.push_back(firmwareReply({f[8], t, f[10], f[11], notReady.count(t) ? 1 : 0}));
        } else if (f.size() == kFirmwareFrameSize) {
            const int t = f[9];
            const int n = f[10] << 8 | f[11];
            const bool fail = failAtBlock.count(t) && failAtBlock.at(t) == n;
            const int next = fail ? n : n + 1;
            outbox.push_back(firmwareReply({f[8], t, next >> 8, next & 0xFF, fail ? 1 : 0, 0}));
        } else if (f == std::vector<uint8_t>{0x04} && started >= 0) {
            // END_OF_IMAGE: the image is complete, ask for the block after the last.
            const int code = started == 0 ? FIRMWARE_DATA_MAIN : FIRMWARE_DATA;
            outbox.push_back(firmwareReply({code, started, announced >> 8, announced & 0xFF, 0, 0}));
        }
    }
    // Lets the replies arrive, in order, each `replyMs` after the one before, until the mixer has
    // nothing more to say (or `limit` replies have arrived).
    void run(RxAssembler& rx, FakePump& pump, int limit = 100000) {
        for (int n = 0; !outbox.empty() && n < limit; ++n) {
            Frame f = std::move(outbox.front());
            outbox.pop_front();
            pump.now += replyMs;
            rx.feed(f.data(), f.size());
        }
    }

    std::deque<Frame> outbox;
    std::set<int> notReady;
    std::map<int, int> failAtBlock;
    bool silent = false;
    int replyMs = 0;
    int started = -1; // target of the last start frame, and the block count it announced
    int announced = 0;
};

// Four image files of the given block counts (each byte the target's digit) in `dir`.
inline void writeFirmwareFiles(const std::filesystem::path& dir, const std::vector<int32_t>& blocks) {
    std::filesystem::create_directories(dir);
    for (std::size_t t = 0; t < blocks.size() && t < std::size_t(kFirmwareTargets); ++t) {
        std::ofstream f(dir / firmwareFileNames[t], std::ios::binary);
        const std::vector<char> bytes(std::size_t(blocks[t]) * 1024 + 2, char(0x30 + t));
        f.write(bytes.data(), std::streamsize(bytes.size()));
    }
}

/*
 * Each sender fills a fixed-size CmdFrame and hands it to the active link. Memory import and
 * preset write instead copy a frame stored earlier and rewrite its command byte, and for the write
 * also its channel, leaving the stored bytes untouched. Kind and channel indexes go on the wire
 * plus one. Only the link probe bypasses the link and writes to a Client directly.
 */
#include "protocol/Commands.h"

#include "protocol/Trace.h"

#include <cstring>
#include <string>
#include <vector>

void requestPresetList(ActiveLink& link, int code) {
    CmdFrame<11> f(PRESET_LIST);
    f[9] = uint8_t(code);
    link.send(f.data(), f.size());
}

void sendLinkProbe(Client* client) {
    if (!client || !client->isConnected())
        return;
    CmdFrame<11> f(LINK_PROBE);
    f[9] = 1;
    client->write(f.data(), int32_t(f.size()));
}

void sendMemoryExportRequest(ActiveLink& link) {
    CmdFrame<11> f(MEMORY_EXPORT);
    f[9] = 0;
    link.send(f.data(), f.size());
    debugLog("memory export --" + hexWithLeadingBlanks(f.data(), f.size()));
}

bool sendMemoryImportPacket(ActiveLink& link, const uint8_t* packet, std::size_t size) {
    if (!link.isConnected() || size <= 8)
        return false;
    // The copy keeps the caller's stored packet intact. The size check above guarantees that byte
    // 8 exists.
    std::vector<uint8_t> copy(packet, packet + size);
    copy[8] = MEMORY_IMPORT_DATA;
    return link.send(copy.data(), copy.size());
}

void sendFirmwareBegin(ActiveLink& link) {
    CmdFrame<11> f(FIRMWARE_BEGIN);
    f[9] = 0;
    link.send(f.data(), f.size());
}

void sendFirmwareStart(ActiveLink& link, int target, int32_t blockCount) {
    // Target 0 uses the _MAIN codes (250 and 251); every other target uses 240 and 241.
    CmdFrame<15> f(target == 0 ? FIRMWARE_START_MAIN : FIRMWARE_START);
    f[9] = uint8_t(target);
    // The block count is big-endian in bytes 10 and 11, so 300 blocks gives 0x01, 0x2C.
    f[10] = uint8_t((blockCount >> 8) & 0xFF);
    f[11] = uint8_t(blockCount & 0xFF);
    f[12] = 1;
    f[13] = 1;
    // The frame is already built, but nothing is logged or sent without a connection.
    if (!link.isConnected())
        return;
    debugLog("\r\n SendData: " + std::to_string(target) + "  " + hexWithTrailingBlanks(f.data(), f.size()) +
             "\r\n ");
    link.send(f.data(), f.size());
}

void sendFirmwareBlock(ActiveLink& link, int32_t block, int target, const uint8_t* image,
                       int32_t blockCount) {
    // Any block outside 0..blockCount-1, negative ones included, is answered by the single
    // END_OF_IMAGE byte instead of a frame.
    if (block >= blockCount || block < 0) {
        const uint8_t eoi = END_OF_IMAGE;
        link.send(&eoi, 1);
        return;
    }
    CmdFrame<kFirmwareFrameSize> f(target == 0 ? FIRMWARE_DATA_MAIN : FIRMWARE_DATA);
    f[9] = uint8_t(target);
    f[10] = uint8_t((block >> 8) & 0xFF);
    f[11] = uint8_t(block & 0xFF);
    // Block 5 is read from image offset 5120, so the image must hold blockCount * 1024 bytes.
    std::memcpy(&f[12], image + std::size_t(block) * kFirmwareBlockSize, kFirmwareBlockSize);
    link.send(f.data(), f.size());
}

void sendPresetNameSave(ActiveLink& link, int kind, int index, int channel, const uint8_t* name16) {
    CmdFrame<29> f(PRESET_NAME_SAVE);
    // Kind and channel go as wire codes (index + 1), while the place index is sent as it is.
    f[9] = uint8_t(kind + 1);
    f[10] = uint8_t(channel + 1);
    f[11] = uint8_t(index);
    if (name16)
        std::memcpy(&f[12], name16, 16);
    link.send(f.data(), f.size());
    debugLog("save presetname to device --" + hexWithLeadingBlanks(f.data(), f.size()));
}

void sendPresetDelete(ActiveLink& link, int kind, int index) {
    CmdFrame<12> f(PRESET_DELETE);
    f[9] = uint8_t(kind + 1);
    f[10] = uint8_t(index);
    link.send(f.data(), f.size());
    debugLog("send delete preset --" + hexWithLeadingBlanks(f.data(), f.size()));
}

void sendPresetDataRead(ActiveLink& link, int kind, int index) {
    CmdFrame<12> f(PRESET_DATA_READ);
    f[9] = uint8_t(kind + 1);
    // Here the place is sent as index + 1, unlike the name save and delete frames.
    f[10] = uint8_t(index + 1);
    link.send(f.data(), f.size());
    debugLog("load preset from device --" + hexWithLeadingBlanks(f.data(), f.size()));
}

void sendPresetDataWrite(ActiveLink& link, const uint8_t* stored, std::size_t size, int kind, int channel) {
    if (!link.isConnected() || size < kShortestFrame)
        return;
    std::vector<uint8_t> copy(stored, stored + size);
    copy[8] = PRESET_DATA_WRITE;
    // Only kinds 0..2 carry a channel in byte 10; for kind 3 the stored byte stays.
    if (kind >= 0 && kind <= 2)
        copy[10] = uint8_t(channel + 1);
    link.send(copy.data(), copy.size());
}

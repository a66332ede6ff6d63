#pragma once
// One sender per command of the catalogue. Each builds the exact bytes of its frame and hands
// it whole to the active link; with no connected link the frame is dropped without a word.
// The feature classes call these with their own state (images, name tables, stored frames).
#include "protocol/ActiveLink.h"
#include "protocol/CmdFrame.h"
#include "protocol/FrameSizes.h"

#include <cstddef>
#include <cstdint>

// PRESET_LIST for one list, wire code 1..4.
void requestPresetList(ActiveLink& link, int code);

// LINK_PROBE into a discovery client, when it is set and connected.
void sendLinkProbe(Client* client);

void sendMemoryExportRequest(ActiveLink& link);
// A copy of a stored MEMORY_EXPORT packet with byte 8 set to MEMORY_IMPORT_DATA. True when handed.
bool sendMemoryImportPacket(ActiveLink& link, const uint8_t* packet, std::size_t size);

void sendFirmwareBegin(ActiveLink& link);
void sendFirmwareStart(ActiveLink& link, int target, int32_t blockCount);
// The 1040-byte data frame of a block, or END_OF_IMAGE alone when block >= blockCount. Block before
// target, as FirmwareTransfer::sendFirmwareBlock takes them.
void sendFirmwareBlock(ActiveLink& link, int32_t block, int target, const uint8_t* image, int32_t blockCount);

// kind is the preset kind index 0..3 (wire code kind + 1); index counts places from 0.
// name16 points at the 16 name bytes, or is null for an all-zero name.
void sendPresetNameSave(ActiveLink& link, int kind, int index, int channel, const uint8_t* name16);
void sendPresetDelete(ActiveLink& link, int kind, int index);
void sendPresetDataRead(ActiveLink& link, int kind, int index);
// A copy of a stored PRESET_DATA_READ reply with byte 8 = PRESET_DATA_WRITE and, for kinds 0..2,
// byte 10 = channel + 1.
void sendPresetDataWrite(ActiveLink& link, const uint8_t* stored, std::size_t size, int kind, int channel);

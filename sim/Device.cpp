/*
 * Simulates the mixer end of the link for the tool. It keeps four preset name lists, the memory
 * packets, the last preset written per kind and one firmware image per target. onFrame chooses a
 * handler by the command byte f[8], and each handler appends Reply entries (Send, Drop or Restart,
 * Send optionally delayed in ms) rather than writing to the link itself. Fault options in Options
 * are each applied once per run where a *Done_ flag or set guards them. After every state change
 * the matching write* call mirrors the state into files under outDir, so a test can inspect what
 * the tool sent.
 */
#include "Device.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sim {
namespace {

const char* const listNames[4] = {"dsp", "geq", "dfx", "scene"};
const char* const defaultPrefix[4] = {"SimDsp", "SimGeq", "SimDfx", "SimScene"};
const char emptyMarker[] = "------empty-----"; // what a deleted place reads as

// Deterministic filler with plenty of the bytes that trip a careless receiver: terminators,
// start-mark bytes, a whole start mark every 97 bytes, and END_OF_IMAGE bytes.
uint8_t patternByte(uint32_t seed, size_t i) {
    // The checks run in this order, so a position that is 0, 1 or 2 mod 97 wins over the later
    // rules; for example i = 34 gives 0x40 (34 % 17 == 0), but i = 1649 (17 * 97) gives 0x01 from
    // case 0.
    switch (i % 97) {
    case 0:
        return 0x01;
    case 1:
        return 0x20;
    case 2:
        return 0x03;
    default:
        break;
    }
    if (i % 17 == 0)
        return 0x40;
    if (i % 29 == 0)
        return 0x01;
    if (i % 31 == 0)
        return 0x04;
    // All remaining positions mix the seed and the index, so each seed gives a different but
    // repeatable byte stream across runs.
    uint32_t x = seed * 2654435761u ^ uint32_t(i) * 40503u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return uint8_t(x);
}

// Overwrites only bytes 11 up to the second-last byte, so the header bytes and fields 9 and 10
// that callers set, and the frame's final byte, keep what makeFrame and the caller put there.
void fill(Bytes& f, uint32_t seed, bool tame) {
    for (size_t i = 11; i + 1 < f.size(); ++i)
        f[i] = patternByte(seed, i);
    // A long frame whose byte 3 is only the low byte of its length: a receiver that trusts byte 3
    // before the command's length cuts it here unless this byte is harmless.
    const size_t cut = size_t(f[3]);
    // For example, if f[3] were 200 in a 1000-byte frame, byte 199 is set; tame chooses 0x41 over
    // the 0x40 that patternByte also emits. The check skips values that would land inside the
    // first 11 bytes or past the end.
    if (cut >= 11 && cut < f.size())
        f[cut - 1] = tame ? 0x41 : 0x40;
}

// dst must have NameSize bytes: shorter text is padded with spaces and longer text is cut at
// NameSize, with no terminator added.
void padName(uint8_t* dst, const std::string& text) {
    std::memset(dst, ' ', NameSize);
    std::memcpy(dst, text.data(), std::min(text.size(), NameSize));
}

// Accepts either the list word or its 1-based number, so "geq" and "2" both give 2; anything else
// gives 0, which loadNames rejects.
int listCode(const std::string& word) {
    for (int i = 0; i < 4; ++i)
        if (word == listNames[i] || word == std::to_string(i + 1))
            return i + 1;
    return 0;
}

} // namespace

// Default names are numbered from 1, with three digits for list 3 ("SimDfx 007") and two for the
// others ("SimDsp 01"), each padded to NameSize.
Device::Device(const Options& options, Log& log) : opt_(options), log_(log), silent_(options.silent) {
    for (int code = 1; code <= 4; ++code) {
        const size_t cap = listCapacity(code);
        names_[code - 1].assign(cap * NameSize, ' ');
        for (size_t i = 0; i < cap; ++i) {
            char text[24];
            std::snprintf(text, sizeof text, code == 3 ? "%s %03zu" : "%s %02zu", defaultPrefix[code - 1],
                          i + 1);
            padName(name(code, int(i)), text);
        }
    }
    for (int k = 1; k <= MemoryPackets; ++k)
        memory_[k - 1] = defaultMemoryPacket(k);
}

// list is 1 to 4 and index is 0-based below listCapacity(list); the handlers that call this check
// the index against the capacity first.
uint8_t* Device::name(int list, int index) {
    return names_[list - 1].data() + size_t(index) * NameSize;
}

// The area comes from the packet number, and the seed differs per packet, so every default packet
// has distinct filler.
Bytes Device::defaultMemoryPacket(int packet) const {
    const int area = memoryArea(packet);
    Bytes f = makeFrame(MEMORY_EXPORT, memoryPacketSize(area));
    f[9] = uint8_t(area);
    f[10] = uint8_t(packet);
    fill(f, 0x4D000000u + uint32_t(packet), opt_.tame);
    return f;
}

// The seed is kind * 1000 + place, so kind 2 place 5 fills from seed 2005 and a repeated read of
// the same place returns the same bytes.
Bytes Device::presetFrame(int kind, int place) const {
    Bytes f = makeFrame(PRESET_DATA_READ, presetFrameSize(kind, opt_.utype));
    f[9] = uint8_t(kind);
    f[10] = uint8_t(place);
    fill(f, uint32_t(kind) * 1000u + uint32_t(place), opt_.tame);
    return f;
}

// Reads lines of the form LIST PLACE NAME with a 1-based PLACE. Blank lines and lines starting
// with '#' are skipped. The first bad line stops the load with an error naming that line; names
// from earlier lines stay applied.
bool Device::loadNames(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        std::istringstream words(line);
        std::string list, place;
        words >> list >> place;
        const int code = listCode(list);
        // atoi gives 0 for a missing or non-numeric place, which the range check below rejects.
        const int p = std::atoi(place.c_str());
        if (!code || p < 1 || size_t(p) > listCapacity(code)) {
            error = path + ":" + std::to_string(number) + ": expected LIST PLACE NAME";
            return false;
        }
        std::string text;
        // Only one separating space is dropped, so any further leading spaces and the rest of the
        // line become part of the name.
        if (words.peek() == ' ')
            words.get();
        std::getline(words, text);
        padName(name(code, p - 1), text);
    }
    return true;
}

// An unreadable file yields no bytes and fails on the size check below, leaving the current
// packets unchanged.
bool Device::loadMemory(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t total = 0;
    for (int k = 1; k <= MemoryPackets; ++k)
        total += memoryPacketSize(memoryArea(k));
    size_t at = 0;
    // Only the two exact sizes are accepted; any other length is refused before any packet is
    // replaced.
    if (data.size() == total + 16)
        at = 16; // a memory export file: its 16-byte title first
    else if (data.size() != total) {
        error = path + ": " + std::to_string(data.size()) + " bytes; expected " + std::to_string(total) +
                " or " + std::to_string(total + 16);
        return false;
    }
    for (int k = 1; k <= MemoryPackets; ++k) {
        const size_t size = memoryPacketSize(memoryArea(k));
        memory_[k - 1].assign(data.begin() + at, data.begin() + at + size);
        // Byte 8 is forced to MEMORY_EXPORT so the stored packets can be sent back unchanged as
        // export replies.
        memory_[k - 1][8] = MEMORY_EXPORT;
        at += size;
    }
    return true;
}

std::vector<Reply> Device::onFrame(const Bytes& f) {
    // A timed silence ends on the first frame after its deadline, and silent_ returns to the
    // configured option.
    if (silentUntil_ && std::chrono::steady_clock::now() >= *silentUntil_) {
        silentUntil_.reset();
        silent_ = opt_.silent;
        log_.note("answering again");
    }
    std::vector<Reply> out;
    // The frame must hold at least 9 bytes, because the command byte is read without a length
    // check.
    switch (f[8]) {
    case PRESET_LIST:
        onPresetList(f, out);
        break;
    case PRESET_NAME_SAVE:
        onNameSave(f);
        break;
    case PRESET_DELETE:
        onPresetDelete(f);
        break;
    case PRESET_DATA_READ:
        onPresetRead(f, out);
        break;
    case PRESET_DATA_WRITE:
        onPresetWrite(f, out);
        break;
    case MEMORY_EXPORT:
        onMemoryExport(out);
        break;
    case MEMORY_IMPORT_DATA:
        onMemoryImport(f, out);
        break;
    case FIRMWARE_BEGIN:
        log_.note("firmware begin");
        break;
    case FIRMWARE_START:
    case FIRMWARE_START_MAIN:
        onFirmwareStart(f, out);
        break;
    case FIRMWARE_DATA:
    case FIRMWARE_DATA_MAIN:
        onFirmwareData(f, out);
        break;
    case LINK_PROBE: {
        Bytes r = makeFrame(LINK_PROBE, 11);
        r[9] = 1;
        out.push_back({Reply::Send, r});
        break;
    }
    default:
        log_.note("unknown command " + std::to_string(f[8]) + ", not answered");
        break;
    }
    // Silence removes only Send replies; Drop and Restart entries still go out, and every handler
    // has already updated state and files.
    if (silent_)
        std::erase_if(out, [](const Reply& r) { return r.kind == Reply::Send; });
    return out;
}

void Device::onPresetList(const Bytes& f, std::vector<Reply>& out) {
    const int code = f[9];
    const size_t size = listReplySize(code);
    // A list code whose reply size is 0 gets no answer at all.
    if (!size) {
        log_.note("name list " + std::to_string(code) + " does not exist, not answered");
        return;
    }
    // The configured drop replaces the first request for that list only; later requests are
    // answered normally.
    if (opt_.dropListAt == code && !listDropDone_) {
        listDropDone_ = true;
        out.push_back({Reply::Drop, {}});
        return;
    }
    Bytes r = makeFrame(PRESET_LIST, size);
    r[9] = uint8_t(code);
    std::memcpy(r.data() + 10, names_[code - 1].data(), names_[code - 1].size());
    out.push_back({Reply::Send, r});
}

void Device::onNameSave(const Bytes& f) {
    // The name is copied from byte 12 onward, so shorter frames are refused before the copy.
    if (f.size() < 29) {
        log_.note("name save frame too short, ignored");
        return;
    }
    // Unlike preset reads, the place here (f[11]) is 0-based; the channel in f[10] is only logged.
    const int kind = f[9], index = f[11];
    if (size_t(index) >= listCapacity(kind)) {
        log_.note("name save for kind " + std::to_string(kind) + " place " + std::to_string(index) +
                  " ignored");
        return;
    }
    std::memcpy(name(kind, index), f.data() + 12, NameSize);
    log_.note("name saved: kind " + std::to_string(kind) + " index " + std::to_string(index) + " channel " +
              std::to_string(f[10]));
    writeNames();
}

void Device::onPresetDelete(const Bytes& f) {
    const int kind = f[9], index = f[10];
    if (size_t(index) >= listCapacity(kind)) {
        log_.note("delete for kind " + std::to_string(kind) + " place " + std::to_string(index) + " ignored");
        return;
    }
    // The place keeps the marker text, so later list replies and names.txt show the deletion.
    std::memcpy(name(kind, index), emptyMarker, NameSize);
    writeNames();
}

void Device::onPresetRead(const Bytes& f, std::vector<Reply>& out) {
    const int kind = f[9], place = f[10];
    // The place is 1-based here, so 0 and any place above the list's capacity go unanswered.
    if (place < 1 || size_t(place) > listCapacity(kind)) {
        log_.note("preset read of kind " + std::to_string(kind) + " place " + std::to_string(place) +
                  " has no such place, not answered");
        return;
    }
    out.push_back({Reply::Send, presetFrame(kind, place)});
}

void Device::onPresetWrite(const Bytes& f, std::vector<Reply>& out) {
    const int kind = f[9];
    // Only a frame of the exact size for this kind and device variant is stored and acknowledged.
    if (f.size() != presetFrameSize(kind, opt_.utype)) {
        log_.note("preset write of kind " + std::to_string(kind) + " with " + std::to_string(f.size()) +
                  " bytes, not answered");
        return;
    }
    lastWritten_[kind - 1] = f;
    // Each accepted write appends a "kind place size" line to the write log.
    presetWrites_.push_back(std::to_string(kind) + " " + std::to_string(f[10]) + " " +
                            std::to_string(f.size()));
    writePresets();
    Bytes r = makeFrame(PRESET_DATA_STORED, 11);
    r[9] = uint8_t(kind);
    out.push_back({Reply::Send, r, opt_.slowStoreMs});
}

void Device::onMemoryExport(std::vector<Reply>& out) {
    // Packets go out in order 1 to MemoryPackets. The drop check runs after packet k even when k
    // was withheld, and it ends the export there.
    for (int k = 1; k <= MemoryPackets; ++k) {
        if (opt_.withholdExport.contains(k))
            log_.note("memory packet " + std::to_string(k) + " withheld");
        else
            out.push_back({Reply::Send, memory_[k - 1]});
        if (opt_.dropExportAfter == k && !exportDropDone_) {
            exportDropDone_ = true;
            out.push_back({Reply::Drop, {}});
            return;
        }
    }
}

void Device::onMemoryImport(const Bytes& f, std::vector<Reply>& out) {
    const int area = f[9], packet = f[10];
    // Both the area must match the packet number and the size must match the area, otherwise no
    // state changes and no acknowledgement is sent.
    if (memoryArea(packet) != area || f.size() != memoryPacketSize(area)) {
        log_.note("memory import packet " + std::to_string(packet) + " of area " + std::to_string(area) +
                  " with " + std::to_string(f.size()) + " bytes does not fit, not acknowledged");
        return;
    }
    // The packet is stored and written to memory.bin before any drop or withheld acknowledgement
    // is applied, so those faults never lose the import.
    memory_[packet - 1] = f;
    memory_[packet - 1][8] = MEMORY_EXPORT; // kept as it would be exported again
    writeMemory();
    if (opt_.dropImportAfter == packet && !importDropDone_) {
        importDropDone_ = true;
        out.push_back({Reply::Drop, {}});
        return;
    }
    if (opt_.withholdAck.contains(packet)) {
        log_.note("acknowledgement of memory packet " + std::to_string(packet) + " withheld");
        return;
    }
    Bytes r = makeFrame(MEMORY_IMPORT_ACK, 12);
    r[9] = uint8_t(area);
    r[10] = uint8_t(packet);
    int late = 0;
    if (opt_.slowAck && opt_.slowAck->first == packet && !slowAckDone_) {
        slowAckDone_ = true;
        late = opt_.slowAck->second;
        log_.note("acknowledging memory packet " + std::to_string(packet) + " " + std::to_string(late) +
                  " ms late");
    }
    out.push_back({Reply::Send, r, late});
}

// next is split big-endian over bytes 10 and 11, so next = 1030 gives 0x04 then 0x06; status goes
// in byte 12 and byte 13 is 0.
Bytes Device::firmwareReply(uint8_t command, int target, int next, uint8_t status) const {
    Bytes r = makeFrame(command, 15);
    r[9] = uint8_t(target);
    r[10] = uint8_t(next >> 8);
    r[11] = uint8_t(next & 0xFF);
    r[12] = status;
    r[13] = 0;
    return r;
}

void Device::onFirmwareStart(const Bytes& f, std::vector<Reply>& out) {
    const int target = f[9];
    if (f.size() < 14 || target > 3) {
        log_.note("firmware start for target " + std::to_string(target) + " ignored");
        return;
    }
    // A command code that does not match the target is only logged; the start is still handled.
    if ((target == 0) != (f[8] == FIRMWARE_START_MAIN))
        log_.note("firmware start code " + std::to_string(f[8]) + " used for target " +
                  std::to_string(target));
    Target& t = targets_[target];
    // Count is a big-endian 16-bit block count, and the image is reset to that many zeroed blocks.
    t.count = f[10] << 8 | f[11];
    t.image.assign(size_t(t.count) * FirmwareBlock, 0);
    lastTarget_ = target;
    if (opt_.endAtStart.contains(target)) {
        // A mixer that lost its place, or a late reply of an earlier run: "done" before any block.
        log_.note("firmware start: target " + std::to_string(target) + ", answering with the end");
        const uint8_t data = target == 0 ? FIRMWARE_DATA_MAIN : FIRMWARE_DATA;
        // Replies with next equal to the block count, the same reply the final block would draw.
        out.push_back({Reply::Send, firmwareReply(data, target, t.count, 0)});
        return;
    }
    const bool ready = !opt_.notReady.contains(target);
    log_.note("firmware start: target " + std::to_string(target) + ", " + std::to_string(t.count) +
              " blocks" + (ready ? "" : ", answering not ready"));
    int late = opt_.eraseMs;
    if (const auto slow = opt_.slowStartMs.find(target); slow != opt_.slowStartMs.end())
        late += slow->second;
    // Status 1 marks not ready. The delay is eraseMs plus any per-target extra, and the reply
    // echoes the start command code.
    out.push_back({Reply::Send, firmwareReply(f[8], target, t.count, ready ? 0 : 1), late});
}

void Device::onFirmwareData(const Bytes& f, std::vector<Reply>& out) {
    const int target = f[9];
    const int block = f[10] << 8 | f[11];
    if (target > 3) {
        log_.note("firmware data for target " + std::to_string(target) + " ignored");
        return;
    }
    lastTarget_ = target;
    const TargetBlock here{target, block};
    // The fault checks run in this order: a one-time drop, the start of silence (no reply for that
    // block), a failure on every try, a one-time repeat, then an extra request past the count on
    // block 0.
    if (opt_.dropAt.contains(here) && !dropsDone_.contains(here)) {
        dropsDone_.insert(here);
        out.push_back({Reply::Drop, {}});
        return;
    }
    if (opt_.silentFrom == here && !silenceBegun_) {
        silenceBegun_ = true;
        silent_ = true;
        if (opt_.silentForMs) {
            silentUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(*opt_.silentForMs);
            log_.note("silent for " + std::to_string(*opt_.silentForMs) + " ms");
        } else {
            log_.note("silent from now on");
        }
        return;
    }
    // The frame must reach byte 1038, since these bytes and the block data from offset 12 are read
    // without a length check.
    if (f[1036] || f[1037] || f[1038])
        log_.note("firmware data block " + std::to_string(block) + ": reserved bytes not zero");
    Target& t = targets_[target];
    if (t.count >= 0 && block >= t.count)
        log_.note("firmware data block " + std::to_string(block) + " beyond the count " +
                  std::to_string(t.count));
    const size_t at = size_t(block) * FirmwareBlock;
    // A block past the expected count still grows the image, so nothing received is lost before
    // completeTarget trims it.
    if (t.image.size() < at + FirmwareBlock)
        t.image.resize(at + FirmwareBlock, 0);
    std::memcpy(t.image.data() + at, f.data() + 12, FirmwareBlock);

    int late = opt_.blockTimeMs;
    if (const auto slow = opt_.slowBlockMs.find(here);
        slow != opt_.slowBlockMs.end() && !slowBlocksDone_.contains(here)) {
        slowBlocksDone_.insert(here);
        late += slow->second;
        log_.note("block " + std::to_string(block) + " of target " + std::to_string(target) + ": answering " +
                  std::to_string(slow->second) + " ms late");
    }
    const auto sendLate = [&](Bytes r) { out.push_back({Reply::Send, std::move(r), late}); };
    if (opt_.failBlock.contains(here)) {
        // Status 1 is sent every time this block arrives, not just once, so a retry of it fails
        // again.
        sendLate(firmwareReply(f[8], target, block, 1));
        return;
    }
    if (opt_.repeatBlock.contains(here) && !repeatsDone_.contains(here)) {
        repeatsDone_.insert(here);
        // Asks for the same block again instead of block + 1, once per block.
        sendLate(firmwareReply(f[8], target, block, 0));
        return;
    }
    if (block == 0 && opt_.askPast.contains(target) && !askPastDone_.contains(target)) {
        askPastDone_.insert(target);
        // This reply goes out before the normal one below, so the tool sees a request for count +
        // 1 (at least 1) and then the correct next block.
        const int past = std::max(t.count, 0) + 1;
        log_.note("asking for block " + std::to_string(past) + " past the count " + std::to_string(t.count));
        sendLate(firmwareReply(f[8], target, past, 0));
    }
    sendLate(firmwareReply(f[8], target, block + 1, 0));
    // The target completes only when the block just stored is the last one by count; blocks out of
    // order or past the count never complete it here.
    if (block + 1 == t.count) {
        completeTarget(target);
        restartAfter(target, out);
    }
}

void Device::restartAfter(int target, std::vector<Reply>& out) const {
    // A Restart is only added after target 0, and only when one of the reboot options is set.
    if (target == 0 && (opt_.rebootDropMs || opt_.rebootSilentMs))
        out.push_back({Reply::Restart, {}});
}

std::vector<Reply> Device::onEndOfImage() {
    std::vector<Reply> out;
    const int target = lastTarget_;
    // Answers as if the last block had arrived, with next equal to the count of the most recent
    // target; a negative count is clamped to 0.
    const int count = std::max(targets_[target].count, 0);
    if (!silent_)
        out.push_back(
            {Reply::Send, firmwareReply(target == 0 ? FIRMWARE_DATA_MAIN : FIRMWARE_DATA, target, count, 0)});
    // The target is completed and its file written even while silent; only the reply and the
    // restart are held back.
    completeTarget(target);
    if (!silent_)
        restartAfter(target, out);
    return out;
}

void Device::completeTarget(int target) {
    Target& t = targets_[target];
    // With a negative count the image is kept at whatever blocks arrived; otherwise it is trimmed
    // or zero-padded to exactly count blocks.
    if (t.count >= 0)
        t.image.resize(size_t(t.count) * FirmwareBlock, 0);
    log_.note("firmware target " + std::to_string(target) + " complete, " + std::to_string(t.image.size()) +
              " bytes");
    writeTarget(target);
}

void Device::writeState() {
    writeNames();
    writeMemory();
    writePresets();
}

void Device::writeFile(const std::string& name, const Bytes& data) {
    // With no outDir configured, every state write does nothing.
    if (opt_.outDir.empty())
        return;
    // Written aside and renamed, so a reader never sees half a file.
    const std::string path = opt_.outDir + "/" + name;
    const std::string tmp = path + ".part";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        log_.note("cannot write " + tmp);
        return;
    }
    // An empty file is a valid state file (no writes yet); fwrite must not see its null buffer.
    const bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // The rename runs only when both the write and the close succeeded, so a failed write leaves
    // the earlier file in place.
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0)
        log_.note("cannot write " + path);
}

// names.bin holds the four lists' raw bytes back to back. names.txt has one line per place, such
// as "dsp 1 " followed by the name, with each byte outside printable ASCII shown as '.'.
void Device::writeNames() {
    Bytes all, text;
    for (int code = 1; code <= 4; ++code) {
        all.insert(all.end(), names_[code - 1].begin(), names_[code - 1].end());
        for (size_t i = 0; i < listCapacity(code); ++i) {
            char head[24];
            std::snprintf(head, sizeof head, "%s %zu ", listNames[code - 1], i + 1);
            text.insert(text.end(), head, head + std::strlen(head));
            const uint8_t* n = name(code, int(i));
            for (size_t c = 0; c < NameSize; ++c)
                text.push_back(n[c] >= 0x20 && n[c] < 0x7F ? n[c] : '.');
            text.push_back('\n');
        }
    }
    writeFile("names.bin", all);
    writeFile("names.txt", text);
}

void Device::writeMemory() {
    Bytes all;
    // The packets are concatenated in packet order with byte 8 already set to MEMORY_EXPORT, which
    // is the untitled layout loadMemory accepts.
    for (const Bytes& p : memory_)
        all.insert(all.end(), p.begin(), p.end());
    writeFile("memory.bin", all);
}

void Device::writePresets() {
    // A preset file exists only for kinds that have been written; preset-writes.txt is rewritten
    // on every call, even when empty.
    for (int kind = 1; kind <= 4; ++kind)
        if (!lastWritten_[kind - 1].empty())
            writeFile("preset" + std::to_string(kind) + ".bin", lastWritten_[kind - 1]);
    std::string text;
    for (const auto& line : presetWrites_)
        text += line + "\n";
    writeFile("preset-writes.txt", Bytes(text.begin(), text.end()));
}

void Device::writeTarget(int target) {
    writeFile("target" + std::to_string(target) + ".bin", targets_[target].image);
}

} // namespace sim

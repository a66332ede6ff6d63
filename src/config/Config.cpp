/*
 * Reads and creates the INI configuration. loadConfig writes a file of defaults through
 * writeDefaultConfig when none exists, otherwise parses it with IniFile and fills AppConfig and
 * the four version texts of TData. Read values pass through utypeFlag, clampRebootDelay and
 * replyTimeoutSeconds, and each missing key falls back to its own default.
 */
#include "config/Config.h"

#include "config/IniFile.h"
#include "presets/TData.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace config {

namespace {
// One line of the default file; integer defaults are turned into text once, with std::to_string.
struct Key {
    const char* section;
    const char* name;
    std::string defaultText;
};

// writeDefaultConfig writes them in this order.
const Key kKeys[] = {
    {kVerSection, "MCU_VER", kDefaultMcuVersion},
    {kVerSection, "KEY_VER", kDefaultKeyVersion},
    {kVerSection, "DSP1_VER", kDefaultDsp1Version},
    {kVerSection, "DSP2_VER", kDefaultDsp2Version},
    {kAppSection, "Ver", kDefaultAppVersion},
    {kAppSection, "Name", kDefaultAppName},
    {kAppSection, "Url", kDefaultUrl},
    {kAppSection, "CompName", kDefaultCompany},
    {kAppSection, "Utype", std::to_string(kDefaultUtype)},
    {kAppSection, "Delay", std::to_string(kDefaultDelay)},
};

// Paths arrive as UTF-8 from the window layer.
std::filesystem::path fsPath(const std::string& utf8) {
    // The bytes are copied into a u8string so the path is taken as UTF-8, not in the platform's
    // narrow encoding.
    return std::u8string(utf8.begin(), utf8.end());
}

bool exists(const std::string& path) {
    // With the error_code overload, a path that cannot be checked gives false instead of throwing.
    std::error_code ec;
    return std::filesystem::exists(fsPath(path), ec);
}
} // namespace

std::string filePath(const std::string& libDir) {
    if (libDir.empty())
        return kFileName;
    // Examples: "lib" and "lib/" both give "lib/Ver.ini"; "" gives "Ver.ini".
    const char last = libDir.back();
    return libDir + ((last == '/' || last == '\\') ? "" : "/") + kFileName;
}

bool writeDefaultConfig(const std::string& path) {
    // An existing file is never rewritten and counts as success.
    if (exists(path))
        return true;
    const auto file = fsPath(path);
    {
        std::ofstream out(file); // text mode: the platform's own line ends
        if (!out)
            return false;
        const char* section = nullptr;
        for (const Key& k : kKeys) {
            // kKeys keeps each section's keys together, so each of the two sections gets one
            // header, and a blank line goes before every header except the first.
            if (!section || std::string_view(section) != k.section) {
                out << (section ? "\n" : "") << '[' << k.section << "]\n";
                section = k.section;
            }
            out << k.name << '=' << k.defaultText << '\n';
        }
        // The stream state is checked after the flush, so a failed write is caught before the file
        // counts as written.
        out.flush();
        if (out)
            return true;
    }
    // The stream is closed by now, so the partial file can be removed, and the next start will try
    // to write it again.
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return false;
}

bool utypeFlag(int32_t value) {
    // Examples: 1 and -1 give true; 256 gives false.
    return (uint32_t(value) & 0xFFu) != 0;
}

int32_t replyTimeoutSeconds(int32_t value) {
    // Examples: 60 stays 60; 0 and 3601 give 0.
    return value >= 1 && value <= kMaxReplyTimeout ? value : 0;
}

int32_t clampRebootDelay(int32_t value) {
    // Examples: 5 or -1 gives 28; 30 stays 30.
    return value < kMinRebootDelay ? kMinRebootDelay : value;
}

LoadResult loadConfig(const std::string& path, AppConfig& cfg, TData& data) {
    if (!exists(path)) {
        if (!writeDefaultConfig(path)) {
            // The texts stay empty, but a reboot wait of 0 s would start the next image while
            // the mixer is still restarting: the wait never goes below its floor.
            if (cfg.rebootDelay < kMinRebootDelay)
                cfg.rebootDelay = kDefaultDelay;
            return LoadResult::WriteFailed;
        }
        cfg.appName = kDefaultAppName;
        cfg.appVersion = kDefaultAppVersion;
        cfg.appUrl = kDefaultUrl;
        cfg.companyName = kDefaultCompany;
        // This matches what reading the written Utype=0 gives, and ReplyTimeout is not written, so
        // it is 0.
        cfg.Utype = false;
        cfg.rebootDelay = kDefaultDelay;
        cfg.replyTimeoutSeconds = 0;
        // The update window should show the same texts the next start will read back.
        data.mcuVersion = kDefaultMcuVersion;
        data.keyVersion = kDefaultKeyVersion;
        data.dsp1Version = kDefaultDsp1Version;
        data.dsp2Version = kDefaultDsp2Version;
        return LoadResult::Created;
    }

    // If the file cannot be read at this point, the IniFile is empty, every key takes its default,
    // and the result is still Read.
    const IniFile ini = IniFile::load(path);
    data.mcuVersion = ini.readString(kVerSection, "MCU_VER", kDefaultMcuVersion);
    data.keyVersion = ini.readString(kVerSection, "KEY_VER", kDefaultKeyVersion);
    data.dsp1Version = ini.readString(kVerSection, "DSP1_VER", kDefaultDsp1Version);
    data.dsp2Version = ini.readString(kVerSection, "DSP2_VER", kDefaultDsp2Version);
    cfg.appVersion = ini.readString(kAppSection, "Ver", kDefaultAppVersion);
    cfg.appName = ini.readString(kAppSection, "Name", kDefaultAppName);
    cfg.appUrl = ini.readString(kAppSection, "Url", kDefaultUrl);
    cfg.companyName = ini.readString(kAppSection, "CompName", kDefaultCompany);
    cfg.Utype = utypeFlag(ini.readInteger(kAppSection, "Utype", kDefaultUtype));
    cfg.rebootDelay = clampRebootDelay(ini.readInteger(kAppSection, "Delay", kDefaultDelay));
    cfg.replyTimeoutSeconds = replyTimeoutSeconds(ini.readInteger(kAppSection, kReplyTimeoutKey, 0));
    return LoadResult::Read;
}

} // namespace config

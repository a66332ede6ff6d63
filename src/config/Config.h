#pragma once
// "Ver.ini": the tool's name, version, web address, company, device variant and reboot wait,
// and the four firmware version texts shown by the update window.
#include <cstdint>
#include <string>

class TData;

struct AppConfig {
    std::string appName;
    std::string appVersion;
    std::string appUrl;
    std::string companyName;
    // Device variant: the scene preset frame is 3939 bytes when set, 3938 when clear.
    bool Utype = false;
    // Seconds the update window waits for the mixer to restart; at least 28 once read.
    int32_t rebootDelay = 0;
    // Seconds the mixer may take for a firmware reply or a memory acknowledgement ([App-config]
    // ReplyTimeout, read when present and never written); 0 when the file does not set it.
    int32_t replyTimeoutSeconds = 0;
};

namespace config {
inline constexpr const char* kFileName = "Ver.ini";
inline constexpr const char* kVerSection = "ver";
inline constexpr const char* kAppSection = "App-config";

inline constexpr const char* kDefaultMcuVersion = "MCU_Firmware_1_V4.5";
inline constexpr const char* kDefaultKeyVersion = "MCU_Firmware_2_V2.8";
inline constexpr const char* kDefaultDsp1Version = "DSP_Firmware_1_V4.0";
inline constexpr const char* kDefaultDsp2Version = "DSP_Firmware_2_V4.0";
inline constexpr const char* kDefaultAppVersion = "V1.0.1";
inline constexpr const char* kDefaultAppName = "RereredAvivu Rodozavi RareraVazo";
inline constexpr const char* kDefaultUrl = "http://www.morvane.com";
inline constexpr const char* kDefaultCompany = "MORVANE Technical Group Ltd.";
inline constexpr int32_t kDefaultUtype = 0;
inline constexpr int32_t kDefaultDelay = 30;
inline constexpr int32_t kMinRebootDelay = 28;
// Read when present; a new file keeps the ten keys above and leaves it out.
inline constexpr const char* kReplyTimeoutKey = "ReplyTimeout";
inline constexpr int32_t kMaxReplyTimeout = 3600;

enum class LoadResult {
    Read,        // the file existed and was read
    Created,     // the file was missing and has been written with the defaults
    WriteFailed, // the file was missing and could not be written; nothing was changed
};

// Folder + "/" + "Ver.ini" (no separator added when the folder already ends in one).
std::string filePath(const std::string& libDir);

// Writes the ten keys with their defaults in their fixed order, only when the file does not
// exist. False when it had to be written and could not be; a partly written file is removed.
bool writeDefaultConfig(const std::string& path);

// Reads the file into cfg and the version texts of data, applying the rules on Delay and
// Utype. A missing file is created first and the defaults are taken, version texts included.
// When it cannot be created, cfg and data are left as they were, except that a reboot wait under
// its floor becomes the default 30 s.
LoadResult loadConfig(const std::string& path, AppConfig& cfg, TData& data);

// A ReplyTimeout of 1..3600 s is taken; anything else (missing, 0, negative, text) is 0: the default.
int32_t replyTimeoutSeconds(int32_t value);

// Only the low eight bits count.
bool utypeFlag(int32_t value);
int32_t clampRebootDelay(int32_t value);
} // namespace config

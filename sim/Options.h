#pragma once
// Command line of q50-mixer-sim: endpoints, device state, output files and fault injection.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace sim {

using TargetBlock = std::pair<int, int>; // firmware target 0..3, block number

enum class UdpReply { Full, Short, None, Long };

struct Options {
    // Endpoints
    bool tcp = true;
    std::string bindAddress = "0.0.0.0";
    int port = 5000;
    bool pty = true;
    std::string ptyLink;
    std::string serialDevice;
    bool udp = false;
    std::string udpBind = "0.0.0.0";
    int udpPort = 8000;
    UdpReply udpReply = UdpReply::Full;

    // Device state
    std::string namesFile;
    std::string memoryFile;
    bool utype = false;
    bool tame = false;

    // Output
    std::string logFile;
    std::string outDir;
    bool exitWithParent = false;

    // Timing
    int delayMs = 0;
    bool pace = false;
    int baud = 19200;
    // A real console's pace: a flash erase before each start reply, a write time per block, and
    // the latency of a busy network on every reply (and the discovery answer).
    int eraseMs = 0;
    int blockTimeMs = 0;
    int latencyMs = 0;
    int jitterMs = 0;
    std::map<int, int> slowStartMs;             // target -> extra ms before its start reply
    std::map<TargetBlock, int> slowBlockMs;     // target:block -> extra ms before its data reply, once
    std::optional<std::pair<int, int>> slowAck; // memory packet, extra ms before its ack, once
    int slowStoreMs = 0;

    // Faults
    bool silent = false;
    std::set<int> notReady;
    std::set<TargetBlock> failBlock;
    std::set<TargetBlock> repeatBlock;
    std::set<int> askPast;
    std::set<int> endAtStart;
    std::optional<TargetBlock> silentFrom;
    std::optional<int> silentForMs; // with silentFrom: how long the silence lasts (else for good)
    std::set<TargetBlock> dropAt;
    std::set<int> withholdExport;
    std::set<int> withholdAck;
    std::optional<int> dropExportAfter;
    std::optional<int> dropImportAfter;
    std::optional<int> dropListAt;
    // The main controller's restart once target 0 is complete: the TCP link closed and no new
    // connection taken for this long; or, on any link, nothing answered for this long.
    std::optional<int> rebootDropMs;
    std::optional<int> rebootSilentMs;
    bool garbage = false;
    size_t junkSize = 0;
    int junkEvery = 1;
};

// Parses argv. On --help prints the usage and exits 0; on a bad option prints why and exits 2.
Options parseOptions(int argc, char** argv);

} // namespace sim

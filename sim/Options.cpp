/*
 * Turns the command line into an Options value. Two local tables map option names to lambdas:
 * flags take no value, valued options take exactly one. The loop splits "--opt=v", or takes the
 * next argument as the value, and hands it to the option's lambda. Each lambda converts its value
 * with the helpers below and writes it into the shared Options. Any bad input goes through fail(),
 * which exits with status 2. Checks that involve several options run only after every argument has
 * been read.
 */
#include "Options.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

namespace sim {
namespace {

// Printed to standard output by --help and -h, which then exit 0; a raw string literal, so line
// breaks and quotes appear exactly as written.
const char* const usage = R"(Usage: q50-mixer-sim [options]

A Q50 mixer on this computer: it speaks the mixer's wire protocol over TCP and over a
pseudo-terminal (or a serial device), answers the network discovery datagram, and keeps preset
names, preset data, the 30 memory packets and the firmware images it receives.
Once listening it prints one line on standard output, for example
  READY tcp=127.0.0.1:5000 pty=/dev/pts/7 udp=0.0.0.0:8000 log=/tmp/sim.log out=/tmp/out
(only the endpoints in use are named). When a pseudo-terminal is hung up and replaced it prints
  PTY /dev/pts/8
SIGTERM or SIGINT ends it cleanly.

Endpoints:
  --bind ADDR            TCP listen address (default 0.0.0.0)
  --port N               TCP port (default 5000; 0 picks a free port, named in READY)
  --no-tcp               no TCP listener
  --no-pty               no pseudo-terminal
  --pty-link PATH        keep a symbolic link PATH to the current pseudo-terminal
  --serial DEVICE        serve DEVICE at 19200 8N1 in place of a pseudo-terminal
  --udp                  answer the discovery datagram (01 02 00 0C 00 00 00 00 00 01 FF FF)
  --udp-bind ADDR        UDP bind address (default 0.0.0.0)
  --udp-port N           UDP port (default 8000)
  --udp-reply MODE       full: a 24-byte answer (default); short: exactly 12 bytes;
                         long: 150 bytes; none: no answer. Answers go back to the sender only.

Device state:
  --names FILE           preset names; lines "LIST PLACE NAME" with LIST dsp|geq|dfx|scene
                         (or 1..4), PLACE from 1, NAME the rest of the line (16 bytes, blank
                         padded); '#' starts a comment. Unnamed places keep "SimDsp 01"...
  --memory FILE          the 30 memory packets: a 113768-byte dump (memory.bin) or a
                         113784-byte .ept memory export file
  --utype                scene presets are 3939 bytes (default 3938)
  --tame                 leave out the 0x40 that otherwise sits where a memory packet's or a
                         scene preset's length byte would cut it short

Output:
  --log FILE             every received frame in hex, one line each, flushed at once:
                         "SECONDS RX LINK HEX", "SECONDS EOI LINK 04", also TX, SKIP, BAD,
                         LINK and NOTE lines
  --out DIR              state files, rewritten after each change: target0.bin..target3.bin
                         (a firmware image when its target completes), memory.bin (30 packets
                         back to back), names.bin (lists 1..4, 16 bytes a name), names.txt,
                         preset1.bin..preset4.bin (the last PRESET_DATA_WRITE of each kind, as
                         received) and preset-writes.txt ("KIND DESTINATION LENGTH" per write)

Timing:
  --delay MS             wait MS milliseconds before each reply frame
  --pace                 pace the pseudo-terminal at 19200 baud, 10 bits a byte, both ways
  --baud N               baud rate for --pace (default 19200)
  --erase SECONDS        every firmware start reply comes SECONDS late (the flash erase)
  --block-time MS        every firmware data reply comes MS late (the block's write)
  --latency MS           every reply frame, and the discovery answer, comes MS late ...
  --jitter MS            ... give or take up to MS (uniform, never below 0); replies keep their order
  --slow-start T:SECONDS the start reply of target T comes SECONDS late
  --slow-block T:B:SECONDS
                         the data reply to block B of target T comes SECONDS late (once)
  --slow-ack N:SECONDS   the acknowledgement of memory import packet N comes SECONDS late (once)
  --slow-store SECONDS   every preset write's stored confirmation comes SECONDS late
  These add up with --delay and with each other.

Faults (T is a firmware target 0..3, B a block number from 0; options can be repeated):
  --silent               receive and log, never answer a frame
  --not-ready T          the start reply for target T says not ready (status 1)
  --fail-block T:B       the data reply for block B of target T says failed (status 1)
  --repeat-block T:B     after block B of target T, ask for block B again (once)
  --ask-past T           after block 0 of target T, first ask for a block past the image
                         (the block count + 1), then for block 1 as usual (once)
  --end-at-start T       answer the start of target T with the data reply asking for the block
                         after its last, as if the image were complete, and no start reply
  --silent-from T:B      from block B of target T on, answer nothing any more
  --silent-for SECONDS   with --silent-from: the silence lasts SECONDS, then frames are answered
                         again (the block that began it stays unanswered)
  --drop-at T:B          on block B of target T, drop the link without an answer (once)
  --withhold-export N    leave memory packet N out of every memory export
  --withhold-ack N       never acknowledge memory import packet N
  --drop-export-after N  drop the link after sending export packet N (once)
  --drop-import-after N  drop the link on receiving import packet N, unacknowledged (once)
  --drop-list-at L       drop the link on the request for name list L (once)
  --reboot-drop SECONDS  as target 0 completes (after the reply asking the block after its
                         last), restart: close the TCP connection, take no new one for SECONDS
                         (connects are refused), then listen again on the same port
  --reboot-silent SECONDS
                         as target 0 completes, restart: answer nothing on any link for SECONDS
                         (the frames are logged); a serial line stays open
  --garbage              send a few garbage bytes before every reply frame
  --junk SIZE            send an oversize junk frame (start mark, byte 3 = 0, SIZE bytes)
                         before reply frames
  --junk-every K         the junk frame goes before every K-th reply frame only (default 1)

A dropped TCP link is closed; the listener takes new connections. A dropped pseudo-terminal is
closed and a new one made (printed as PTY PATH; --pty-link follows it). A serial device is
closed and opened again.
)";

// Prefixes the program name, adds a pointer to --help and exits with status 2; being [[noreturn]],
// callers can use it in place of a return, so code after a failed check never runs.
[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "q50-mixer-sim: %s\nTry --help.\n", why.c_str());
    std::exit(2);
}

int toInt(const std::string& opt, const std::string& v) {
    // Base-10 parse that rejects an empty string, any trailing text ("12x" leaves end at 'x'),
    // negatives and anything above 1000000; that bound keeps the int cast exact.
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || n < 0 || n > 1000000)
        fail(opt + ": not a number: " + v);
    return int(n);
}

// Seconds with an optional fraction ("1", "0.25"), as milliseconds.
int toMs(const std::string& opt, const std::string& v) {
    char* end = nullptr;
    // Seconds as a double; !(s >= 0) also rejects a NaN, and the 86400 limit keeps s * 1000 well
    // inside int.
    const double s = std::strtod(v.c_str(), &end);
    if (v.empty() || *end != '\0' || !(s >= 0) || s > 86400)
        fail(opt + ": not a number of seconds: " + v);
    // Adding 0.5 before truncation rounds to the nearest millisecond: "0.0007" gives 0.7 + 0.5 =
    // 1.2, so 1 ms.
    return int(s * 1000 + 0.5);
}

// "N:REST" as N and the text after the colon.
std::pair<int, std::string> splitFirst(const std::string& opt, const std::string& v) {
    // Splits at the first colon: "2:1.5" gives {2, "1.5"}. The left part must pass toInt; the rest
    // is returned unparsed for the caller to convert.
    const auto colon = v.find(':');
    if (colon == std::string::npos)
        fail(opt + ": expected N:SECONDS, got " + v);
    return {toInt(opt, v.substr(0, colon)), v.substr(colon + 1)};
}

// The target is checked against 0..3 here (toInt already excludes negatives); the block is only
// bounded by toInt's 0..1000000.
TargetBlock toTargetBlock(const std::string& opt, const std::string& v) {
    const auto colon = v.find(':');
    if (colon == std::string::npos)
        fail(opt + ": expected TARGET:BLOCK, got " + v);
    const int t = toInt(opt, v.substr(0, colon));
    if (t > 3)
        fail(opt + ": target must be 0..3");
    return {t, toInt(opt, v.substr(colon + 1))};
}

// A value can be given as "--opt=v" or "--opt v", and as a comma list where repeats make sense.
std::vector<std::string> split(const std::string& v) {
    // Splits on commas: "1,2" gives {"1","2"}. An empty value gives no items, so "--not-ready="
    // adds nothing. "1,,2" yields an empty middle item, which toInt then rejects.
    std::vector<std::string> out;
    std::stringstream ss(v);
    std::string item;
    while (std::getline(ss, item, ','))
        out.push_back(item);
    return out;
}

} // namespace

// The lambdas in both tables capture o by reference; the tables are local, so no capture outlives
// o.
Options parseOptions(int argc, char** argv) {
    Options o;
    using Flag = std::function<void()>;
    using Valued = std::function<void(const std::string&, const std::string&)>;
    // "--version" pastes the Q50_VERSION macro into the literal, so the build must define it as a
    // string literal.
    const std::map<std::string, Flag> flags = {
        {"--no-tcp", [&] { o.tcp = false; }},
        {"--no-pty", [&] { o.pty = false; }},
        {"--udp", [&] { o.udp = true; }},
        {"--utype", [&] { o.utype = true; }},
        {"--tame", [&] { o.tame = true; }},
        {"--pace", [&] { o.pace = true; }},
        {"--silent", [&] { o.silent = true; }},
        {"--garbage", [&] { o.garbage = true; }},
        {"--exit-with-parent", [&] { o.exitWithParent = true; }},
        {"--help",
         [] {
             std::fputs(usage, stdout);
             std::exit(0);
         }},
        {"--version",
         [] {
             std::puts("q50-mixer-sim " Q50_VERSION);
             std::exit(0);
         }},
        {"-h",
         [] {
             std::fputs(usage, stdout);
             std::exit(0);
         }},
    };
    // Each handler gets the option name k as well as the value, so conversion errors name the
    // option that was given.
    const std::map<std::string, Valued> valued = {
        {"--bind", [&](auto&, auto& v) { o.bindAddress = v; }},
        {"--port", [&](auto& k, auto& v) { o.port = toInt(k, v); }},
        {"--pty-link", [&](auto&, auto& v) { o.ptyLink = v; }},
        {"--serial", [&](auto&, auto& v) { o.serialDevice = v; }},
        {"--udp-bind", [&](auto&, auto& v) { o.udpBind = v; }},
        {"--udp-port", [&](auto& k, auto& v) { o.udpPort = toInt(k, v); }},
        {"--udp-reply",
         [&](auto& k, auto& v) {
             // Any word other than the four listed modes is an error; the default set in Options
             // stays in effect when the option is absent.
             if (v == "full")
                 o.udpReply = UdpReply::Full;
             else if (v == "short")
                 o.udpReply = UdpReply::Short;
             else if (v == "none")
                 o.udpReply = UdpReply::None;
             else if (v == "long")
                 o.udpReply = UdpReply::Long;
             else
                 fail(k + ": full, short, long or none");
         }},
        {"--names", [&](auto&, auto& v) { o.namesFile = v; }},
        {"--memory", [&](auto&, auto& v) { o.memoryFile = v; }},
        {"--log", [&](auto&, auto& v) { o.logFile = v; }},
        {"--out", [&](auto&, auto& v) { o.outDir = v; }},
        {"--delay", [&](auto& k, auto& v) { o.delayMs = toInt(k, v); }},
        {"--baud",
         [&](auto& k, auto& v) {
             // Values from 0 to 9 are refused here; the upper bound comes from toInt.
             o.baud = toInt(k, v);
             if (o.baud < 10)
                 fail(k + ": too slow");
         }},
        {"--not-ready",
         [&](auto& k, auto& v) {
             // Each comma-separated target must be 0..3; the set collapses duplicates, so
             // "--not-ready 1,1" holds one entry.
             for (auto& t : split(v)) {
                 const int n = toInt(k, t);
                 if (n > 3)
                     fail(k + ": target must be 0..3");
                 o.notReady.insert(n);
             }
         }},
        {"--fail-block",
         [&](auto& k, auto& v) {
             // Each item is parsed as TARGET:BLOCK; the same pair given twice is stored once.
             for (auto& t : split(v))
                 o.failBlock.insert(toTargetBlock(k, t));
         }},
        {"--repeat-block",
         [&](auto& k, auto& v) {
             for (auto& t : split(v))
                 o.repeatBlock.insert(toTargetBlock(k, t));
         }},
        {"--ask-past",
         [&](auto& k, auto& v) {
             // Same shape as --not-ready: a comma list of targets 0..3 collected in a set.
             for (auto& t : split(v)) {
                 const int n = toInt(k, t);
                 if (n > 3)
                     fail(k + ": target must be 0..3");
                 o.askPast.insert(n);
             }
         }},
        {"--end-at-start",
         [&](auto& k, auto& v) {
             // Same shape as --not-ready; an unknown target number fails before anything for it is
             // stored.
             for (auto& t : split(v)) {
                 const int n = toInt(k, t);
                 if (n > 3)
                     fail(k + ": target must be 0..3");
                 o.endAtStart.insert(n);
             }
         }},
        {"--silent-from", [&](auto& k, auto& v) { o.silentFrom = toTargetBlock(k, v); }},
        {"--silent-for", [&](auto& k, auto& v) { o.silentForMs = toMs(k, v); }},
        {"--erase", [&](auto& k, auto& v) { o.eraseMs = toMs(k, v); }},
        {"--block-time", [&](auto& k, auto& v) { o.blockTimeMs = toInt(k, v); }},
        {"--latency", [&](auto& k, auto& v) { o.latencyMs = toInt(k, v); }},
        {"--jitter", [&](auto& k, auto& v) { o.jitterMs = toInt(k, v); }},
        {"--slow-start",
         [&](auto& k, auto& v) {
             // Items are "T:SECONDS"; if a target repeats, the later value overwrites the earlier
             // one in the map.
             for (auto& t : split(v)) {
                 const auto [target, rest] = splitFirst(k, t);
                 if (target > 3)
                     fail(k + ": target must be 0..3");
                 o.slowStartMs[target] = toMs(k, rest);
             }
         }},
        {"--slow-block",
         [&](auto& k, auto& v) {
             for (auto& t : split(v)) {
                 // The last colon separates the seconds, so "1:7:0.5" gives target block "1:7" and
                 // 0.5 s; toTargetBlock then splits "1:7" at its own first colon.
                 const auto last = t.rfind(':');
                 if (last == std::string::npos)
                     fail(k + ": expected TARGET:BLOCK:SECONDS, got " + t);
                 o.slowBlockMs[toTargetBlock(k, t.substr(0, last))] = toMs(k, t.substr(last + 1));
             }
         }},
        {"--slow-ack",
         [&](auto& k, auto& v) {
             // Not comma-split: one packet:seconds pair, and a repeated option replaces the
             // earlier pair. The packet number is not range-checked here.
             const auto [packet, rest] = splitFirst(k, v);
             o.slowAck = std::pair{packet, toMs(k, rest)};
         }},
        {"--slow-store", [&](auto& k, auto& v) { o.slowStoreMs = toMs(k, v); }},
        {"--drop-at",
         [&](auto& k, auto& v) {
             for (auto& t : split(v))
                 o.dropAt.insert(toTargetBlock(k, t));
         }},
        {"--withhold-export",
         [&](auto& k, auto& v) {
             // Packet numbers are bounded only by toInt here; the set merges repeats across
             // several uses of the option.
             for (auto& t : split(v))
                 o.withholdExport.insert(toInt(k, t));
         }},
        {"--withhold-ack",
         [&](auto& k, auto& v) {
             for (auto& t : split(v))
                 o.withholdAck.insert(toInt(k, t));
         }},
        {"--drop-export-after", [&](auto& k, auto& v) { o.dropExportAfter = toInt(k, v); }},
        {"--drop-import-after", [&](auto& k, auto& v) { o.dropImportAfter = toInt(k, v); }},
        {"--drop-list-at", [&](auto& k, auto& v) { o.dropListAt = toInt(k, v); }},
        {"--reboot-drop", [&](auto& k, auto& v) { o.rebootDropMs = toMs(k, v); }},
        {"--reboot-silent", [&](auto& k, auto& v) { o.rebootSilentMs = toMs(k, v); }},
        {"--junk", [&](auto& k, auto& v) { o.junkSize = size_t(toInt(k, v)); }},
        {"--junk-every",
         [&](auto& k, auto& v) {
             // Zero is refused, so a junk frame is never scheduled with a count of zero; negatives
             // are already stopped by toInt.
             o.junkEvery = toInt(k, v);
             if (o.junkEvery < 1)
                 fail(k + ": at least 1");
         }},
    };

    for (int i = 1; i < argc; ++i) {
        // A bare argument that is not in either table, such as a file name, is reported as an
        // unknown option.
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        // Only arguments that start with "--" are split, and only at the first '=', so
        // "--log=/tmp/a=b" gives the value "/tmp/a=b"; "-h" is never split.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        if (auto f = flags.find(arg); f != flags.end()) {
            // A flag written with "=" fails even when the value is empty, as in "--udp=".
            if (hasValue)
                fail(arg + " takes no value");
            f->second();
        } else if (auto v = valued.find(arg); v != valued.end()) {
            if (!hasValue) {
                // The next argument is taken as the value whatever it looks like, so "--log --udp"
                // names a log file "--udp" and does not turn on UDP.
                if (i + 1 >= argc)
                    fail(arg + " needs a value");
                value = argv[++i];
            }
            v->second(arg, value);
        } else {
            fail("unknown option " + arg);
        }
    }
    // These checks run after the loop, so the order of options on the command line does not
    // matter. The optional is tested for being set, not for being nonzero: "--silent-for 0" still
    // needs --silent-from.
    if (o.silentForMs && !o.silentFrom)
        fail("--silent-for goes with --silent-from");
    // A junk size of 0 means no junk frame; sizes 1 to 11 are refused.
    if (o.junkSize && o.junkSize < 12)
        fail("--junk: at least 12 bytes");
    // A serial device counts as an endpoint even with --no-pty, so "--no-tcp --no-pty --serial
    // DEV" passes this check.
    if (!o.tcp && !o.pty && o.serialDevice.empty() && !o.udp)
        fail("nothing to serve: every endpoint is off");
    return o;
}

} // namespace sim

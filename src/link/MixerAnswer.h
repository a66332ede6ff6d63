#pragma once
// What counts as a mixer answering the search, for the main window's discovery and q50ctl's
// scan alike: the two must never disagree about which devices are mixers.
#include <QtGlobal>

#include <array>
#include <cstdint>

// The broadcast payload. Not a CmdFrame: its second and third bytes differ from the start mark
// and it has no terminator; byte 3 is its own length.
inline constexpr std::array<uint8_t, 12> DiscoveryDatagram{0x01, 0x02, 0x00, 0x0C, 0x00, 0x00,
                                                           0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF};
inline constexpr quint16 kDiscoveryUdpPort = 8000;
inline constexpr quint16 kMixerTcpPort = 5000;

enum class SearchStep {
    // A datagram arrived on the discovery port in reply to the broadcast: it names a host to
    // probe. Our own broadcast comes back on the same port, and it is 12 bytes.
    Broadcast,
    // Bytes arrived on a serial port or TCP connection after LINK_PROBE: a mixer is there. The
    // mixer's reply is not looked into; anything at all means something answered the probe.
    LinkProbe,
};

constexpr bool isMixerAnswer(SearchStep step, qint64 bytesReceived) {
    switch (step) {
    case SearchStep::Broadcast:
        return bytesReceived > qint64(DiscoveryDatagram.size());
    case SearchStep::LinkProbe:
        return bytesReceived > 0;
    }
    return false;
}

// What q50ctl makes of --device: an IPv4 address (TCP 5000, or the port given) or else a serial
// port name, whatever the platform calls its ports.
#include "cli/DeviceAddress.h"

#include <gtest/gtest.h>

namespace {
struct Case {
    const char* text;
    DeviceAddress::Kind kind;
    const char* hostOrPort;
    quint16 port;
    const char* shownAs;
};
} // namespace

TEST(CliDeviceAddress, AnAddressIsTcpAndAnythingElseASerialPort) {
    const Case cases[] = {
        {"192.168.1.40", DeviceAddress::Network, "192.168.1.40", 5000, "192.168.1.40"},
        {" 10.0.0.5 ", DeviceAddress::Network, "10.0.0.5", 5000, "10.0.0.5"},
        {"127.0.0.1:5077", DeviceAddress::Network, "127.0.0.1", 5077, "127.0.0.1:5077"},
        {"127.0.0.1:5000", DeviceAddress::Network, "127.0.0.1", 5000, "127.0.0.1"},
        {"/dev/ttyUSB0", DeviceAddress::Serial, "/dev/ttyUSB0", 0, "/dev/ttyUSB0"},
        {"ttyS0", DeviceAddress::Serial, "ttyS0", 0, "ttyS0"},
        {"COM3", DeviceAddress::Serial, "COM3", 0, "COM3"},
        // Not an address with a port: a port number out of range, or a name before the colon.
        {"127.0.0.1:70000", DeviceAddress::Serial, "127.0.0.1:70000", 0, "127.0.0.1:70000"},
        {"mixer:5000", DeviceAddress::Serial, "mixer:5000", 0, "mixer:5000"},
    };
    for (const Case& c : cases) {
        const DeviceAddress a = DeviceAddress::parse(c.text);
        EXPECT_EQ(a.kind, c.kind) << c.text;
        EXPECT_EQ((a.kind == DeviceAddress::Network ? a.host : a.portName).toStdString(), c.hostOrPort)
            << c.text;
        EXPECT_EQ(a.port, c.port) << c.text;
        EXPECT_EQ(a.text().toStdString(), c.shownAs) << c.text;
    }
}

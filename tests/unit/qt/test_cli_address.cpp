// What q50ctl makes of --device: an IPv4 address, an [IPv6] address or a host name (resolved
// once), each on TCP 5000 or the :PORT given, or a serial port that exists; anything else is a
// usage error that says why.
#include "cli/DeviceAddress.h"
#include "cli/Exit.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {
struct Case {
    QString text;
    DeviceAddress::Kind kind;
    const char* hostOrPort;
    quint16 port;
    const char* shownAs;
};

struct Refused {
    QString text;
    const char* why; // part of the message
};
} // namespace

TEST(CliDeviceAddress, AddressesHostNamesAndSerialPortsAreTaken) {
    const Case cases[] = {
        {"192.168.1.40", DeviceAddress::Network, "192.168.1.40", 5000, "192.168.1.40"},
        {" 10.0.0.5 ", DeviceAddress::Network, "10.0.0.5", 5000, "10.0.0.5"},
        {"127.0.0.1:5077", DeviceAddress::Network, "127.0.0.1", 5077, "127.0.0.1:5077"},
        {"127.0.0.1:5000", DeviceAddress::Network, "127.0.0.1", 5000, "127.0.0.1"},
        {"10.0.0.5:1", DeviceAddress::Network, "10.0.0.5", 1, "10.0.0.5:1"},
        {"10.0.0.5:65535", DeviceAddress::Network, "10.0.0.5", 65535, "10.0.0.5:65535"},
        {"[::1]", DeviceAddress::Network, "[::1]", 5000, "[::1]"},
        {"[fe80::1]:5001", DeviceAddress::Network, "[fe80::1]", 5001, "[fe80::1]:5001"},
        // A host name is resolved here, once; the IPv4 address is the one the mixer speaks on.
        {"localhost", DeviceAddress::Network, "127.0.0.1", 5000, "localhost"},
        {"localhost:5077", DeviceAddress::Network, "127.0.0.1", 5077, "localhost:5077"},
        // Any character device is a serial port here; one that is no port fails when opened.
        {"/dev/null", DeviceAddress::Serial, "/dev/null", 0, "/dev/null"},
        // A bare name is one in /dev, as the port lists show it.
        {"null", DeviceAddress::Serial, "null", 0, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        DeviceAddress a;
        try {
            a = DeviceAddress::parse(c.text);
        } catch (const CliError& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ((a.kind == DeviceAddress::Network ? a.host : a.portName).toStdString(), c.hostOrPort);
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(a.text().toStdString(), c.shownAs);
    }
}

TEST(CliDeviceAddress, AnythingElseIsAUsageErrorThatSaysWhy) {
    QTemporaryDir dir;
    const QString plainFile = dir.filePath("ttyUSB9");
    QFile(plainFile).open(QIODevice::WriteOnly);
    const Refused cases[] = {
        {"", "empty"},
        {"   ", "empty"},
        {"300.1.1.1", "not an IPv4 address"},
        {"10.1", "not an IPv4 address"},
        {"1.2.3.4.5", "not an IPv4 address"},
        {"127.0.0.1:99999", "the port must be a number from 1 to 65535, not \"99999\""},
        {"127.0.0.1:0", "the port must be a number from 1 to 65535"},
        {"127.0.0.1:", "the port must be a number from 1 to 65535"},
        {"127.0.0.1:+80", "the port must be a number from 1 to 65535"},
        {"localhost:http", "the port must be a number from 1 to 65535"},
        {"::1", "an IPv6 address goes in brackets: [::1]"},
        {"[::1", "not an IPv6 address in brackets"},
        {"[10.0.0.1]", "not an IPv6 address in brackets"},
        {"[::1]5000", "after the brackets only :PORT may follow"},
        {"[::1]:0", "the port must be a number from 1 to 65535"},
        {"/dev/q50-no-such-port", "no such serial port"},
        {plainFile, "not a serial port (not a character device)"},
        {dir.path(), "not a serial port (not a character device)"},
        {"q50-no-such-port", "neither a serial port (/dev/q50-no-such-port does not exist) nor a host name "
                             "that resolves"},
        {"no-such-mixer.invalid:5000", "a host name that resolves"},
        {"bad name!", "give an IPv4 address"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        try {
            const DeviceAddress a = DeviceAddress::parse(c.text);
            ADD_FAILURE() << "taken as " << a.kindName().toStdString() << " " << a.text().toStdString();
        } catch (const CliError& e) {
            EXPECT_EQ(e.code(), ExitUsage);
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("--device \"" + c.text.toStdString() + "\""),
                      std::string::npos)
                << e.what();
        }
    }
}

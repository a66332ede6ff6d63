/*
 * Turns the text of --device or of an environment variable into a DeviceAddress: a network host
 * with a port, or a serial port. The forms are tried in order: a bracketed IPv6 address, a bare
 * text with several colons (refused), a serial path, a dotted IPv4 address, a bare name that is a
 * serial device in /dev, and last a host name, resolved once. Every refusal is a
 * CliError(ExitUsage) naming the origin and quoting the text. text() gives back the form shown to
 * the user.
 */
#include "cli/DeviceAddress.h"

#include "cli/Exit.h"
#include "link/Discovery.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <QSerialPortInfo>
#endif

namespace {

const char* const kForms = "give an IPv4 address, an [IPv6] address or a host name (each with :PORT or "
                           "not), or a serial port";

// `origin`: the option or the environment variable the text came from.
[[noreturn]] void refuse(const QString& origin, const QString& text, const QString& why) {
    throw CliError(ExitUsage, QStringLiteral("%1 \"%2\": %3").arg(origin, text, why).toStdString());
}

// The pattern allows only one to five digits, so signs, spaces or other forms are refused whatever
// toUInt makes of them; "0" and "70000" fail the range.
quint16 portNumber(const QString& origin, const QString& text, const QString& digits) {
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,5}$"));
    bool ok = false;
    const uint port = digits.toUInt(&ok);
    if (!number.match(digits).hasMatch() || !ok || port < 1 || port > 65535)
        refuse(origin, text,
               QStringLiteral("the port must be a number from 1 to 65535, not \"%1\"").arg(digits));
    return quint16(port);
}

// The path a serial port name stands for, and whether a serial port is there. On Windows the
// ports are the ones the system lists.
struct SerialLook {
    QString path;
    bool exists = false;
    bool characterDevice = false;
};
// On Windows both flags are set together when a listed port matches by name or system location,
// case ignored ("com3" matches). Elsewhere the path is stat-ed, and an error means it does not
// exist.
SerialLook lookAtSerial(const QString& name) {
    SerialLook look;
#ifdef Q_OS_WIN
    look.path = name;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        if (info.portName().compare(name, Qt::CaseInsensitive) == 0 ||
            info.systemLocation().compare(name, Qt::CaseInsensitive) == 0)
            look.exists = look.characterDevice = true;
#else
    // A bare name is one in /dev, as the port lists show it.
    look.path = name.contains(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
    std::error_code ec;
    // The error_code overload reports a failed lookup in `ec` instead of throwing.
    const auto status = std::filesystem::status(look.path.toStdString(), ec);
    look.exists = !ec && std::filesystem::exists(status);
    look.characterDevice = look.exists && std::filesystem::is_character_file(status);
#endif
    return look;
}

// Only decides whether the text is a serial path before other forms are tried. A bare name like
// "ttyUSB0" is not caught here; it is tried later, as a /dev name.
bool looksLikeSerialPath(const QString& t) {
#ifdef Q_OS_WIN
    return t.startsWith(QStringLiteral("\\\\.\\")) ||
           QRegularExpression(QStringLiteral("^COM[0-9]+$"), QRegularExpression::CaseInsensitiveOption)
               .match(t)
               .hasMatch();
#else
    return t.contains(QLatin1Char('/'));
#endif
}

// Dot-separated labels of 1 to 63 letters, digits or hyphens, with no hyphen at either end and an
// optional trailing dot; 253 characters at most in all.
bool isHostName(const QString& name) {
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\\.[A-"
                                                         "Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.?$"));
    return name.size() <= 253 && label.match(name).hasMatch();
}

} // namespace

DeviceAddress DeviceAddress::parse(const QString& text, const QString& origin) {
    // Trimmed for parsing, but refusals quote the text as given.
    const QString t = text.trimmed();
    if (t.isEmpty())
        refuse(origin, text, QStringLiteral("empty; ") + QLatin1String(kForms));
    DeviceAddress a;
    // Network on the mixer's default port until a form says otherwise.
    a.kind = Network;
    a.port = kMixerTcpPort;

    // [IPv6] or [IPv6]:PORT
    if (t.startsWith(QLatin1Char('['))) {
        // "[::1]:8080" gives "::1" inside and ":8080" as the rest. The host is stored as
        // QHostAddress writes it, in brackets.
        const qsizetype close = t.indexOf(QLatin1Char(']'));
        QHostAddress host;
        if (close < 0 || !host.setAddress(t.mid(1, close - 1)) ||
            host.protocol() != QAbstractSocket::IPv6Protocol)
            refuse(origin, text, QStringLiteral("not an IPv6 address in brackets"));
        const QString rest = t.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            refuse(origin, text, QStringLiteral("after the brackets only :PORT may follow"));
        if (!rest.isEmpty())
            a.port = portNumber(origin, text, rest.mid(1));
        a.host = QLatin1Char('[') + host.toString() + QLatin1Char(']');
        return a;
    }
    // Checked before the serial forms, so any unbracketed text with two or more colons is refused;
    // one that parses as an address is told to use brackets.
    if (t.count(QLatin1Char(':')) > 1) {
        QHostAddress host;
        if (host.setAddress(t))
            refuse(origin, text, QStringLiteral("an IPv6 address goes in brackets: [%1]").arg(t));
        refuse(origin, text, QLatin1String(kForms));
    }

    // The port name is kept as typed, not the /dev path looked at; a serial address has port 0.
    if (looksLikeSerialPath(t)) {
        const SerialLook look = lookAtSerial(t);
        if (!look.exists)
            refuse(origin, text, QStringLiteral("no such serial port"));
        if (!look.characterDevice)
            refuse(origin, text, QStringLiteral("not a serial port (not a character device)"));
        a.kind = Serial;
        a.port = 0;
        a.portName = t;
        return a;
    }

    // NAME or NAME:PORT, the name an IPv4 address, a serial port in /dev or a host name.
    const qsizetype colon = t.indexOf(QLatin1Char(':'));
    const QString name = colon < 0 ? t : t.left(colon);
    // The port is checked before the name, so a bad port is reported even when the name is bad
    // too.
    if (colon >= 0)
        a.port = portNumber(origin, text, t.mid(colon + 1));
    static const QRegularExpression dotted(QStringLiteral("^[0-9.]+$"));
    if (dotted.match(name).hasMatch()) {
        QHostAddress host;
        // QHostAddress also takes "10.1" and "167772161"; an address is four numbers here.
        if (name.count(QLatin1Char('.')) != 3 || !host.setAddress(name) ||
            host.protocol() != QAbstractSocket::IPv4Protocol)
            refuse(origin, text, QStringLiteral("not an IPv4 address (four numbers from 0 to 255)"));
        a.host = host.toString();
        return a;
    }
    // Only without a port: a bare name that is a character device in /dev is a serial port;
    // anything else goes on as a host name.
    if (colon < 0) {
        const SerialLook look = lookAtSerial(name);
        if (look.characterDevice) {
            a.kind = Serial;
            a.port = 0;
            a.portName = name;
            return a;
        }
    }
    if (!isHostName(name))
        refuse(origin, text, QLatin1String(kForms));
    // Resolved once: every link the command opens goes to the same address.
    const QHostInfo info = QHostInfo::fromName(name);
    QHostAddress chosen;
    // The first IPv4 address wins; failing that, the first address listed. For [IPv6 a, IPv4 b], b
    // is chosen.
    for (const QHostAddress& address : info.addresses()) {
        // The mixer speaks IPv4; an IPv6 address only when the name has no other.
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            chosen = address;
            break;
        }
        if (chosen.isNull())
            chosen = address;
    }
    // Without a port, the message also says what the serial lookup found, e.g. "neither a serial
    // port (/dev/foo does not exist) nor a host name that resolves (...)".
    if (chosen.isNull()) {
        QString serial;
        if (colon < 0) {
            const SerialLook look = lookAtSerial(name);
            serial = QStringLiteral("neither a serial port (%1 %2) nor ")
                         .arg(look.path, look.exists ? QStringLiteral("is not a character device")
                                                     : QStringLiteral("does not exist"));
        }
        refuse(origin, text,
               serial + QStringLiteral("a host name that resolves (%1)")
                            .arg(info.errorString().isEmpty() ? QStringLiteral("no address")
                                                              : info.errorString()));
    }
    // A resolved IPv6 address is bracketed the same way as a given [IPv6] one.
    a.host = chosen.protocol() == QAbstractSocket::IPv6Protocol
                 ? QLatin1Char('[') + chosen.toString() + QLatin1Char(']')
                 : chosen.toString();
    // Kept so that text() shows the name given rather than the resolved address.
    a.hostName = name;
    return a;
}

// Serial: the port name. Network: the host name if one was given, else the address, with ":PORT"
// only when it is not the mixer's default, e.g. "mixer.local:9000".
QString DeviceAddress::text() const {
    if (kind == Serial)
        return portName;
    const QString shown = hostName.isEmpty() ? host : hostName;
    if (port == kMixerTcpPort)
        return shown;
    return shown + QLatin1Char(':') + QString::number(port);
}

/*
 * Runs the simulator as a child process for one test. start() puts its log and output folder in a
 * private temporary directory, then blocks until readOutput() has seen a READY line, whose
 * key=value words give the endpoints. What the simulator received is read back from its log file,
 * not from the process. So receivedFrames(), logLines() and the wait helpers see whatever whole
 * lines the file holds at each check.
 */
#include "support/SimProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

SimProcess::SimProcess() = default;

SimProcess::~SimProcess() {
    stop();
}

bool SimProcess::start(const QStringList& args, const QString& netns, int timeoutMs) {
    if (!dir_.isValid()) {
        error_ = "no temporary directory";
        return false;
    }
    // Ends any earlier run and clears what was parsed from it, so its endpoints or READY flag
    // cannot satisfy this start.
    stop();
    stdout_.clear();
    pending_.clear();
    error_.clear();
    tcpHost_.clear();
    udpAddress_.clear();
    ptyPath_.clear();
    tcpPort_ = 0;
    ready_ = false;
    QStringList all = {"--bind", "127.0.0.1",         "--port", "0", "--log", logPath(), "--out",
                       outDir(), "--exit-with-parent"};
    all += args;
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    if (netns.isEmpty()) {
        process_->start(Q50_SIM_PATH, all);
    } else {
        process_->start("ip", QStringList{"netns", "exec", netns, Q50_SIM_PATH} + all);
    }
    if (!process_->waitForStarted(timeoutMs)) {
        error_ = "cannot start the simulator: " + process_->errorString();
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    // Each pass waits at most 100 ms for output, then parses the complete lines. An ended process
    // or an expired deadline fails the start, with both output streams in error().
    while (!ready_) {
        if (process_->state() == QProcess::NotRunning || deadline.hasExpired()) {
            error_ = "no READY line; stderr: " + QString::fromLocal8Bit(process_->readAllStandardError()) +
                     " stdout: " + stdout_;
            stop();
            return false;
        }
        process_->waitForReadyRead(int(std::min<qint64>(100, deadline.remainingTime())));
        readOutput();
    }
    return true;
}

void SimProcess::readOutput() {
    if (!process_)
        return;
    // A zero wait lets QProcess take in what the child wrote without blocking, so calls from
    // outside start() also see fresh output.
    process_->waitForReadyRead(0);
    const QString text = QString::fromLocal8Bit(process_->readAllStandardOutput());
    if (text.isEmpty())
        return;
    stdout_ += text;
    pending_ += text;
    // Only lines up to the last newline are parsed; the rest waits in pending_. Example: "PTY
    // /dev/pts/3\nREA" yields one line and leaves "REA".
    const qsizetype end = pending_.lastIndexOf('\n');
    if (end < 0)
        return;
    const QStringList lines = pending_.left(end).split('\n', Qt::SkipEmptyParts);
    pending_ = pending_.mid(end + 1);
    for (const QString& line : lines) {
        const QStringList words = line.trimmed().split(' ', Qt::SkipEmptyParts);
        // A PTY line may come at any time and replaces the path, which ptyPath() relies on after a
        // hang-up.
        if (words.value(0) == "PTY") {
            ptyPath_ = words.value(1);
            continue;
        }
        if (words.value(0) != "READY")
            continue;
        ready_ = true;
        for (const QString& w : words.mid(1)) {
            const QString key = w.section('=', 0, 0), value = w.section('=', 1);
            if (key == "tcp") {
                tcpHost_ = value.section(':', 0, 0);
                tcpPort_ = quint16(value.section(':', 1).toUInt());
            } else if (key == "pty" || key == "serial") {
                ptyPath_ = value;
            } else if (key == "udp") {
                udpAddress_ = value;
            }
        }
    }
}

void SimProcess::stop() {
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(2000);
        }
    }
    // Picks up lines printed before the end. A crash or kill leaves exitCode_ at -1, and the reset
    // makes isRunning() false.
    readOutput();
    exitCode_ = process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
    process_.reset();
}

bool SimProcess::isRunning() const {
    return process_ && process_->state() != QProcess::NotRunning;
}

int SimProcess::exitCode() const {
    return exitCode_;
}

QString SimProcess::ptyPath() {
    readOutput();
    return ptyPath_;
}

bool SimProcess::waitForNewPty(const QString& previous, int timeoutMs) {
    return waitUntil([&] { return !ptyPath().isEmpty() && ptyPath() != previous; }, timeoutMs);
}

QString SimProcess::standardOutput() {
    readOutput();
    return stdout_;
}

QString SimProcess::logPath() const {
    return dir_.filePath("sim.log");
}
QString SimProcess::outDir() const {
    return dir_.filePath("out");
}
QString SimProcess::outPath(const QString& name) const {
    return outDir() + "/" + name;
}

QByteArray SimProcess::outFile(const QString& name) const {
    QFile f(outPath(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList SimProcess::logLines(const QString& tag) const {
    QFile f(logPath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    // Only whole lines: the simulator may be writing the last one right now.
    const QByteArray all = f.readAll();
    const qsizetype end = all.lastIndexOf('\n');
    if (end < 0)
        return {};
    for (const QByteArray& line : all.left(end).split('\n')) {
        const QString text = QString::fromLatin1(line);
        // The tag is the second space-separated word of a line.
        if (tag.isEmpty() || text.section(' ', 1, 1) == tag)
            out << text;
    }
    return out;
}

int SimProcess::firmwareStarts(int target) const {
    int n = 0;
    for (const auto& f : receivedFrames())
        n += f.size() == 15 && (f[8] == 240 || f[8] == 250) && f[9] == target;
    return n;
}

std::vector<std::vector<uint8_t>> SimProcess::receivedFrames() const {
    std::vector<std::vector<uint8_t>> frames;
    for (const QString& line : logLines()) {
        const QString tag = line.section(' ', 1, 1);
        if (tag != "RX" && tag != "EOI")
            continue;
        // The fourth word of an RX or EOI line holds the frame in hex.
        const QByteArray bytes = QByteArray::fromHex(line.section(' ', 3, 3).toLatin1());
        frames.emplace_back(bytes.begin(), bytes.end());
    }
    return frames;
}

bool SimProcess::waitForFrames(size_t count, int timeoutMs) const {
    // The log is re-read on each check, so frames logged after the call count.
    return waitUntil([&] { return receivedFrames().size() >= count; }, timeoutMs);
}

bool SimProcess::waitForLog(const QString& text, int timeoutMs) const {
    return waitUntil([&] { return !logLines().filter(text).isEmpty(); }, timeoutMs);
}

/*
 * Runs the q50ctl executable under `unshare --mount`, optionally through `ip netns exec`, with a
 * shell script that masks serial devices first, and gathers what it writes from QProcess pipes or
 * from a pseudo-terminal master. launch() resets all captured state and serves both start() and
 * runLine(). wait() polls collect() until the process ends, kills it on time-out, and sets
 * exitCode_. out(), err() and the event readers all call collect() first, so what they return is
 * as current as the last read.
 */
#include "support/CtlProcess.h"

#include "support/SimProcess.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
// Masks the machine's serial ports, optionally shows a pseudo-terminal as /dev/ttyS0, then
// becomes q50ctl ("$0" and "$@"), or reads a command line in which "q50ctl" is that executable.
const char* const kMaskScript = R"(
for p in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do
  [ -e "$p" ] && mount --bind /dev/null "$p"
done
if [ -n "$Q50_SERIAL_PTY" ]; then
  [ -e /dev/ttyS0 ] || exit 97
  mount --bind "$Q50_SERIAL_PTY" /dev/ttyS0 || exit 98
fi
if [ -n "$Q50_CTL_LINE" ]; then
  Q50_CTL="$0"
  q50ctl() { exec "$Q50_CTL" "$@"; }
  eval "$Q50_CTL_LINE"
  exit 96
fi
exec "$0" "$@"
)";
} // namespace

// A process still running is killed and given up to 5 s to end before the pseudo-terminal
// descriptors are closed.
CtlProcess::~CtlProcess() {
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
    }
    closeTerminal();
}

void CtlProcess::closeTerminal() {
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
    // Reset to -1 so a later call, from the next launch or the destructor, closes nothing twice.
    master_ = slave_ = -1;
}

bool CtlProcess::start(const QStringList& args) {
    return launch(args, QString());
}

// No arguments: the script's Q50_CTL_LINE branch evals the line, with q50ctl defined as a shell
// function that execs the executable passed as $0. Returns -1 if it could not start.
int CtlProcess::runLine(const QString& line, int timeoutMs) {
    if (!launch({}, line))
        return -1;
    wait(timeoutMs);
    return exitCode_;
}

bool CtlProcess::launch(const QStringList& args, const QString& line) {
    process_ = std::make_unique<QProcess>();
    out_.clear();
    err_.clear();
    terminalBytes_.clear();
    exitCode_ = -1;
    // Descriptors of a previous launch are closed before new ones are opened.
    closeTerminal();
    if (terminalColumns > 0) {
        // The test keeps the slave open too, so that what q50ctl wrote last can still be read
        // after it has ended.
        const winsize size{24, ushort(terminalColumns), 0, 0};
        if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
            return false;
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        char name[256] = {};
        if (::ptsname_r(master_, name, sizeof name) != 0)
            return false;
        process_->setStandardInputFile(QString::fromLocal8Bit(name));
        process_->setStandardOutputFile(QString::fromLocal8Bit(name));
        process_->setStandardErrorFile(QString::fromLocal8Bit(name));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("Q50_SERIAL_PTY", serialPty);
    // An empty value fails the script's `-n` test, so with no line it execs "$0" "$@" directly,
    // and with no serialPty /dev/ttyS0 stays masked.
    env.insert("Q50_CTL_LINE", line);
    process_->setProcessEnvironment(env);
    if (!workingDirectory.isEmpty())
        process_->setWorkingDirectory(workingDirectory);
    // Set after the pseudo-terminal, so it replaces the terminal as standard input.
    if (!stdinTerminal.isEmpty())
        process_->setStandardInputFile(stdinTerminal);
    // `sh -c` takes Q50_CTL_PATH as $0 and the rest as $@, so run({"--json"}) ends in `sh -c
    // <script> <path> --json`. Private propagation keeps the bind mounts inside the new mount
    // namespace.
    QStringList all{"--mount", "--propagation", "private", "sh", "-c", kMaskScript, Q50_CTL_PATH};
    all += args;
    if (netns.isEmpty())
        process_->start("unshare", all);
    else
        process_->start("ip", QStringList{"netns", "exec", netns, "unshare"} + all);
    return process_->waitForStarted(10000);
}

bool CtlProcess::wait(int timeoutMs) {
    if (!process_)
        return false;
    const bool ended = waitUntil(
        [&] {
            collect();
            return process_->state() == QProcess::NotRunning;
        },
        timeoutMs);
    if (!ended) {
        process_->kill();
        process_->waitForFinished(5000);
    }
    collect();
    // -1 on time-out and on a crash exit, which includes death by a signal such as kill().
    exitCode_ = ended && process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
    return ended;
}

int CtlProcess::run(const QStringList& args, int timeoutMs) {
    if (!start(args))
        return -1;
    wait(timeoutMs);
    return exitCode_;
}

void CtlProcess::interrupt() {
    signal(SIGINT);
}

void CtlProcess::terminate() {
    signal(SIGTERM);
}

void CtlProcess::kill() {
    signal(SIGKILL);
}

void CtlProcess::signal(int number) {
    // processId() is 0 when no process runs, and then nothing is sent.
    if (process_ && process_->processId() > 0)
        ::kill(pid_t(process_->processId()), number);
}

void CtlProcess::collect() {
    if (!process_)
        return;
    // Terminal mode: out_ is rebuilt from every byte so far, so a UTF-8 sequence split between
    // reads decodes once it is whole; err_ stays empty because standard error goes to the same
    // terminal.
    if (master_ >= 0) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(master_, buffer, sizeof buffer)) > 0;)
            terminalBytes_.append(buffer, n);
        out_ = QString::fromUtf8(terminalBytes_);
        return;
    }
    out_ += QString::fromLocal8Bit(process_->readAllStandardOutput());
    err_ += QString::fromLocal8Bit(process_->readAllStandardError());
}

QString CtlProcess::out() {
    collect();
    return out_;
}

QString CtlProcess::err() {
    collect();
    return err_;
}

QStringList CtlProcess::outLines() {
    // Empty lines, including the one after a final newline, are dropped.
    return out().split('\n', Qt::SkipEmptyParts);
}

bool CtlProcess::waitForOutput(const QString& text, int timeoutMs) {
    return waitUntil([&] { return out().contains(text); }, timeoutMs);
}

std::vector<QJsonObject> CtlProcess::events() {
    std::vector<QJsonObject> v;
    for (const QString& line : outLines()) {
        const QJsonDocument d = QJsonDocument::fromJson(line.toUtf8());
        // A line that is not an object records a non-fatal gtest failure and is skipped, so the
        // other events are still returned.
        if (!d.isObject()) {
            ADD_FAILURE() << "not a JSON object: " << line.toStdString();
            continue;
        }
        v.push_back(d.object());
    }
    return v;
}

std::vector<QJsonObject> CtlProcess::events(const QString& name) {
    std::vector<QJsonObject> v;
    for (const QJsonObject& e : events())
        if (e.value("event").toString() == name)
            v.push_back(e);
    return v;
}

bool CtlProcess::waitForEvent(const QString& name, const std::function<bool(const QJsonObject&)>& match,
                              int timeoutMs) {
    return waitUntil(
        [&] {
            // Only whole lines: the last one may still be on its way.
            const QString text = out();
            // Cut at the last newline: "{a}\n{b" keeps only "{a}\n"; with no newline, lastIndexOf
            // gives -1 and left(0) is empty. A line that does not parse yields an empty object
            // here, which never matches.
            for (const QString& line :
                 text.left(text.lastIndexOf('\n') + 1).split('\n', Qt::SkipEmptyParts)) {
                const QJsonObject e = QJsonDocument::fromJson(line.toUtf8()).object();
                if (e.value("event").toString() == name && (!match || match(e)))
                    return true;
            }
            return false;
        },
        timeoutMs);
}

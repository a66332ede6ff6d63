/*
 * Makes a raw pseudo-terminal pair for link tests. The test holds the non-blocking master, reads
 * what the tool writes into `received` and writes replies, while the tool opens the slave by path
 * unless the slave is kept. hangUp() closes the master so the tool sees its link end.
 */
#include "support/Pty.h"
#include "support/Fakes.h" // toHex

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair(Slave keep) {
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    // Once released, only the tool's own descriptor keeps the slave open, so reads on the master
    // reveal when the tool closes it.
    if (keep == Slave::Released) {
        ::close(slave); // the tool opens its own descriptor by path
        slave = -1;
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    path = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair() {
    hangUp();
    if (slave >= 0)
        ::close(slave);
}

std::size_t PtyPair::drain() {
    uint8_t buf[4096];
    std::size_t total = 0;
    if (master < 0) {
        lastReadWouldBlock_ = false;
        return 0;
    }
    for (;;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
            received.insert(received.end(), buf, buf + n);
            total += std::size_t(n);
            continue;
        }
        // 0 or EIO: nobody has the slave open any more.
        lastReadWouldBlock_ = n < 0 && errno == EAGAIN;
        return total;
    }
}

// True only when the last read would block, that is, the slave is still open; false once it was
// closed or after hangUp().
bool PtyPair::pump() {
    drain();
    return lastReadWouldBlock_;
}

void PtyPair::send(const std::vector<uint8_t>& bytes) {
    std::size_t done = 0;
    // Writes until every byte is out; when the master's buffer is full, Qt events run for up to 10
    // ms so the tool can read and make room, and any other error drops the rest.
    while (done < bytes.size() && master >= 0) {
        const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += std::size_t(n);
        else if (!(n < 0 && errno == EAGAIN))
            return;
        else
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

void PtyPair::answer(uint8_t byte) {
    ASSERT_EQ(::write(master, &byte, 1), 1) << "answer on " << path.toStdString();
}

void PtyPair::hangUp() {
    if (master >= 0)
        ::close(master);
    master = -1;
}

std::string PtyPair::receivedHex(std::size_t from, std::size_t count) const {
    // With too few bytes, returns a note with the count instead of hex, so a failure message shows
    // how much arrived.
    if (received.size() < from + count)
        return "(only " + std::to_string(received.size()) + " bytes)";
    return toHex(std::vector<uint8_t>(received.begin() + from, received.begin() + from + count));
}

#pragma once
// A pseudo-terminal whose slave path stands in for a serial port: the tool opens the path, the
// test reads what it wrote and answers on the master. The terminal is raw, so nothing written
// while the tool has the port closed is echoed back.
//
// Two lifetimes of the slave: Released, the test closes its own descriptor at once, so the master
// sees the tool's close (pump() turns false) and the tool's open is the only one; Held, the test
// keeps it open, so the terminal outlives the tool's closes (a discovery walk opens and closes a
// port again and again).
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class PtyPair {
  public:
    enum class Slave { Released, Held };

    // Throws std::runtime_error when no pseudo-terminal can be had.
    explicit PtyPair(Slave slave = Slave::Released);
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return master >= 0; }

    // Moves what the tool wrote into `received`; returns how many bytes came.
    std::size_t drain();
    // The same; false once the tool's side is closed (only a Released slave shows that).
    bool pump();
    // Writes all of `bytes`, keeping the event loop turning while the terminal is full (the tool
    // drains the slave on its events).
    void send(const std::vector<uint8_t>& bytes);
    // One byte, as a mixer answers a probe; a failed write fails the test.
    void answer(uint8_t byte);
    // Closes the master: the tool's side sees the line hang up.
    void hangUp();

    // `count` received bytes from `from` as hex, or why there are not that many.
    std::string receivedHex(std::size_t from, std::size_t count) const;

    int master = -1;
    int slave = -1; // -1 unless Held
    QString path;   // the slave, for the tool to open
    std::vector<uint8_t> received;

  private:
    bool lastReadWouldBlock_ = true;
};

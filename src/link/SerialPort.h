#pragma once
// The serial port component: a QSerialPort with the events the tool reacts to (after-open,
// before-close, after-close, received characters, error). Lives on the thread that created it.
#include <QObject>
#include <QSerialPort>
#include <QString>

class SerialPort : public QObject {
    Q_OBJECT
  public:
    explicit SerialPort(QObject* parent = nullptr);
    ~SerialPort() override;

    // The fixed link settings: 19200 baud, 8 data bits, no parity, one stop bit, no flow
    // control.
    void setup();

    void setPortName(const QString& name) { port_.setPortName(name); }
    QString portName() const { return port_.portName(); }

    // Opens read-write; afterOpen follows at once on success, error on failure. A port that
    // fails while open is closed (beforeClose and afterClose follow the error).
    bool open();
    void close();
    bool isOpen() const { return port_.isOpen(); }

    qint64 write(const char* data, qint64 count);
    qint64 read(char* buffer, qint64 capacity);
    qint64 bytesAvailable() const { return port_.bytesAvailable(); }
    // Output written but not yet taken by the driver.
    qint64 bytesToWrite() const { return port_.bytesToWrite(); }
    // Discards pending input and output.
    void clearBuffers();

    QSerialPort& device() { return port_; }

  signals:
    void afterOpen();
    void beforeClose();
    void afterClose();
    void rxChar(qint64 count);
    void error(QSerialPort::SerialPortError code);

  private:
    QSerialPort port_;
};

#pragma once
// The TCP client socket component: a non-blocking QTcpSocket with the connect, disconnect,
// read and error events, and an active state that runs from the connect event to the
// disconnect event.
#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <QTcpSocket>

class ClientSocket : public QObject {
    Q_OBJECT
  public:
    explicit ClientSocket(QObject* parent = nullptr);
    ~ClientSocket() override;

    void setHost(const QString& host) { host_ = host; }
    QString host() const { return host_; }
    void setPort(quint16 port) { port_ = port; }
    quint16 port() const { return port_; }

    // Starts an asynchronous connect; connected or error follows later.
    void open();
    // Closes the current connection; disconnected follows when one was open.
    void close();
    bool isActive() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    // A connect is under way or made.
    bool isBusy() const { return socket_.state() != QAbstractSocket::UnconnectedState; }

    qint64 send(const char* data, qint64 count);
    qint64 receive(char* buffer, qint64 capacity);
    qint64 bytesWaiting() const { return socket_.bytesAvailable(); }
    // Output written but not yet taken by the operating system.
    qint64 bytesToWrite() const { return socket_.bytesToWrite(); }
    // Drops the connection and its pending output at once; disconnected follows when connected.
    void abort() { socket_.abort(); }
    // Throws away the received bytes that nobody has read yet.
    void dropWaiting();
    QString remoteAddress() const;

    QTcpSocket& device() { return socket_; }

  signals:
    void connected();
    void disconnected();
    void readyRead();
    void error(QAbstractSocket::SocketError code);

  private:
    QTcpSocket socket_;
    QString host_;
    quint16 port_ = 0;
};

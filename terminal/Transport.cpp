#include "Transport.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <QTcpSocket>
#if defined(ORV_WIN32_SERIAL)
#include <windows.h>
#else
#include <QSerialPort>
#endif

#ifdef Q_OS_UNIX
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#endif

namespace orv::link {

QString SerialDeviceName(int32_t port) {
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(port);
#else
    const QString pattern = qEnvironmentVariable("ORV_SERIAL_DEVICE");
    if (!pattern.isEmpty()) {
        QString name = pattern;
        return name.replace(QLatin1String("%d"), QString::number(port));
    }
    return QStringLiteral("/dev/ttyS%1").arg(qint64(port) - 1);
#endif
}

namespace {

// Reads what the device holds straight into the decoder's buffer.
Transport::ReadResult Drain(QIODevice& d, FrameDecoder& into) {
    const qint64 n = d.bytesAvailable();
    if (n <= 0) return Transport::Data;
    char* p = into.appendSpace(size_t(n));
    const qint64 got = d.read(p, n);
    into.shrinkBy(size_t(n - std::max<qint64>(got, 0)));
    return got < 0 ? Transport::Down : Transport::Data;
}

#ifdef Q_OS_UNIX
// Straight from the kernel into the decoder: a bulk list then skips the
// socket's own buffer, and with it a copy and an allocation per read.
Transport::ReadResult ReadDescriptor(int fd, FrameDecoder& into, int timeoutMs) {
    // Small enough to stay below the allocator's threshold for mapping fresh
    // pages, so the buffer's memory is reused from one connection to the
    // next; at some microseconds a fault, fresh pages cost more than the
    // extra reads.
    constexpr size_t kRoom = size_t(64) << 10;
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        char* p = into.appendSpace(kRoom);
        const ssize_t n = ::recv(fd, p, kRoom, MSG_DONTWAIT);
        into.shrinkBy(n > 0 ? kRoom - size_t(n) : kRoom);
        if (n > 0) return Transport::Data;
        if (n == 0) return Transport::Down;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Transport::Down;
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, int(deadline.remainingTime()));
        if (ready == 0) return Transport::Timeout;
        if (ready < 0 && errno != EINTR) return Transport::Down;
    }
}

bool WriteDescriptor(int fd, const char* data, size_t size, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        pollfd pfd{fd, POLLOUT, 0};
        const int ready = ::poll(&pfd, 1, int(deadline.remainingTime()));
        if (ready == 0) return false;
        if (ready < 0 && errno != EINTR) return false;
    }
    return true;
}
#endif

class TcpTransport : public Transport {
public:
    TcpTransport(const QString& address, int port) : address_(address), port_(port) {}

    bool open(int timeoutMs, QString* why) override {
        socket_.connectToHost(address_, quint16(port_));
        if (!socket_.waitForConnected(timeoutMs)) {
            if (why) *why = socket_.errorString();
            socket_.abort();
            return false;
        }
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket_.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        return true;
    }

    bool write(std::string_view bytes, int timeoutMs) override {
        if (socket_.state() != QAbstractSocket::ConnectedState) return false;
#ifdef Q_OS_UNIX
        // Straight to the kernel: a request is small, and the socket's own
        // buffer would add a poll and a wake-up of its event machinery to each.
        if (socket_.bytesToWrite() == 0)
            return WriteDescriptor(int(socket_.socketDescriptor()), bytes.data(), bytes.size(), timeoutMs);
#endif
        if (socket_.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())) return false;
        const QDeadlineTimer deadline(timeoutMs);
        while (socket_.bytesToWrite() > 0)
            if (!socket_.waitForBytesWritten(int(deadline.remainingTime()))) return false;
        return true;
    }

    ReadResult read(FrameDecoder& into, int timeoutMs) override {
        // What the socket already holds comes first, so the order is kept.
        if (socket_.bytesAvailable() > 0) return Drain(socket_, into);
        if (socket_.state() != QAbstractSocket::ConnectedState) return Down;
#ifdef Q_OS_UNIX
        return ReadDescriptor(int(socket_.socketDescriptor()), into, timeoutMs);
#else
        {
            if (!socket_.waitForReadyRead(timeoutMs)) {
                if (socket_.bytesAvailable() > 0) return Drain(socket_, into);
                return socket_.state() == QAbstractSocket::ConnectedState &&
                               socket_.error() == QAbstractSocket::SocketTimeoutError
                           ? Timeout
                           : Down;
            }
        }
        return Drain(socket_, into);
#endif
    }

    void close() override {
        if (socket_.state() == QAbstractSocket::ConnectedState) {
            socket_.disconnectFromHost();
            if (socket_.state() != QAbstractSocket::UnconnectedState) socket_.waitForDisconnected(1000);
        }
        socket_.abort();
    }

private:
    QString address_;
    int port_;
    QTcpSocket socket_;
};

#if defined(ORV_WIN32_SERIAL)
// A Windows build without Qt's serial port module talks to COMk itself.
class SerialTransport : public Transport {
public:
    SerialTransport(const QString& device, int32_t bps) : device_(device), bps_(bps) {}
    ~SerialTransport() override { close(); }

    bool open(int, QString* why) override {
        // The \\.\ form also reaches COM10 and above.
        const QString name = QStringLiteral("\\\\.\\") + device_;
        HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(name.utf16()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (why) *why = QStringLiteral("%1: error %2").arg(device_).arg(GetLastError());
            return false;
        }
        handle_ = h;
        // A line that refuses settings (a virtual port) still carries the bytes.
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (GetCommState(h, &dcb)) {
            if (bps_ > 0) dcb.BaudRate = DWORD(bps_);
            dcb.ByteSize = 8;
            dcb.Parity = NOPARITY;
            dcb.StopBits = ONESTOPBIT;
            dcb.fBinary = TRUE;
            dcb.fParity = FALSE;
            dcb.fOutxCtsFlow = FALSE;
            dcb.fOutxDsrFlow = FALSE;
            dcb.fDtrControl = DTR_CONTROL_ENABLE;
            dcb.fRtsControl = RTS_CONTROL_ENABLE;
            dcb.fOutX = FALSE;
            dcb.fInX = FALSE;
            SetCommState(h, &dcb);
        }
        PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR); // whatever an earlier user left behind
        return true;
    }

    bool write(std::string_view bytes, int timeoutMs) override {
        if (!handle_) return false;
        if (!setTimeouts(1, timeoutMs)) return false;
        const char* p = bytes.data();
        DWORD left = DWORD(bytes.size());
        while (left > 0) {
            DWORD n = 0;
            if (!WriteFile(HANDLE(handle_), p, left, &n, nullptr) || n == 0) return false;
            p += n;
            left -= n;
        }
        return true;
    }

    // Returns as soon as a byte is there, with whatever else the line holds,
    // or after timeoutMs with none. Windows also offers this in one read (the
    // interval and multiplier both MAXDWORD), but wine takes that to mean
    // "wait out the whole constant", which made every request of a
    // collection last its full deadline: a read that never waits, then one
    // that waits for a single byte, mean the same everywhere.
    ReadResult read(FrameDecoder& into, int timeoutMs) override {
        if (!handle_) return Down;
        ReadResult r = readNow(into);
        if (r != Timeout) return r;
        if (!setTimeouts(timeoutMs, 1)) return Down;
        char* p = into.appendSpace(1);
        DWORD n = 0;
        const bool ok = ReadFile(HANDLE(handle_), p, 1, &n, nullptr);
        into.shrinkBy(1 - n);
        if (!ok) return Down;
        if (n == 0) return Timeout;
        r = readNow(into);
        return r == Down ? Down : Data;
    }

    void close() override {
        if (handle_) CloseHandle(HANDLE(handle_));
        handle_ = nullptr;
    }

private:
    // Reads that return at once with what the line holds (readMs < 0), or
    // that wait up to readMs for the bytes asked for; a write gets writeMs.
    // No field is left at 0 where 0 would mean "wait for ever".
    bool setTimeouts(int readMs, int writeMs) {
        COMMTIMEOUTS t{};
        if (readMs < 0)
            t.ReadIntervalTimeout = MAXDWORD;
        else
            t.ReadTotalTimeoutConstant = DWORD(std::max(readMs, 1));
        t.WriteTotalTimeoutConstant = DWORD(std::max(writeMs, 1));
        return SetCommTimeouts(HANDLE(handle_), &t);
    }

    // What the line holds now, without waiting: Timeout when it holds nothing.
    ReadResult readNow(FrameDecoder& into) {
        if (!setTimeouts(-1, 1)) return Down;
        constexpr DWORD kRoom = 4096;
        bool any = false;
        for (;;) {
            char* p = into.appendSpace(kRoom);
            DWORD n = 0;
            const bool ok = ReadFile(HANDLE(handle_), p, kRoom, &n, nullptr);
            into.shrinkBy(kRoom - n);
            if (!ok) return Down;
            any = any || n > 0;
            if (n < kRoom) return any ? Data : Timeout;
        }
    }

    QString device_;
    int32_t bps_;
    void* handle_ = nullptr;
};
#else
class SerialTransport : public Transport {
public:
    SerialTransport(const QString& device, int32_t bps) : device_(device), bps_(bps) {}

    bool open(int, QString* why) override {
        port_.setPortName(device_);
        if (!port_.open(QIODevice::ReadWrite)) {
            if (why) *why = port_.errorString();
            return false;
        }
        // A pseudo-terminal may refuse line settings; the bytes still flow.
        if (bps_ > 0) port_.setBaudRate(bps_);
        port_.setDataBits(QSerialPort::Data8);
        port_.setParity(QSerialPort::NoParity);
        port_.setStopBits(QSerialPort::OneStop);
        port_.setFlowControl(QSerialPort::NoFlowControl);
        port_.clear(); // whatever an earlier user of the line left behind
        return true;
    }

    bool write(std::string_view bytes, int timeoutMs) override {
        if (!port_.isOpen() || port_.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())) return false;
        const QDeadlineTimer deadline(timeoutMs);
        while (port_.bytesToWrite() > 0)
            if (deadline.hasExpired() || !port_.waitForBytesWritten(int(deadline.remainingTime()))) return false;
        return true;
    }

    ReadResult read(FrameDecoder& into, int timeoutMs) override {
        if (!port_.isOpen()) return Down;
        if (port_.bytesAvailable() == 0 && !port_.waitForReadyRead(timeoutMs)) {
            if (port_.bytesAvailable() > 0) return Drain(port_, into);
            const auto e = port_.error();
            return e == QSerialPort::NoError || e == QSerialPort::TimeoutError ? Timeout : Down;
        }
        return Drain(port_, into);
    }

    void close() override {
        if (port_.isOpen()) port_.close();
    }

private:
    QString device_;
    int32_t bps_;
    QSerialPort port_;
};
#endif

} // namespace

std::unique_ptr<Transport> MakeTcpTransport(const QString& address, int port) {
    return std::make_unique<TcpTransport>(address, port);
}

std::unique_ptr<Transport> MakeSerialTransport(const QString& device, int32_t bps) {
    return std::make_unique<SerialTransport>(device, bps);
}

} // namespace orv::link

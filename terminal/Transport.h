#pragma once
// Byte links to the terminal: a TCP/IP connection or a serial line. Every call
// blocks the calling thread for at most the time it is given.
#include "Wire.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <string_view>

namespace orv::link {

class Transport {
public:
    enum ReadResult { Data, Timeout, Down };
    virtual ~Transport() = default;
    virtual bool open(int timeoutMs, QString* why) = 0;
    // Writes all of `bytes`; false when the link cannot take them in time.
    virtual bool write(std::string_view bytes, int timeoutMs) = 0;
    // Feeds what arrives within `timeoutMs` to `into`.
    virtual ReadResult read(FrameDecoder& into, int timeoutMs) = 0;
    virtual void close() = 0;
};

std::unique_ptr<Transport> MakeTcpTransport(const QString& address, int port);
std::unique_ptr<Transport> MakeSerialTransport(const QString& device, int32_t bitsPerSecond);

// The device of serial port number k: COMk on Windows; on other systems the
// pattern in ORV_SERIAL_DEVICE with %d replaced by k, else /dev/ttyS(k-1).
QString SerialDeviceName(int32_t port);

} // namespace orv::link

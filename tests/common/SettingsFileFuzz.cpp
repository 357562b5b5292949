// The settings file and the command line are outside input: whatever they
// hold, reading them must not crash and must keep its promises.
#include "HostFiles.h"
#include "TerminalSettings.h"

#include <QRegularExpression>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = orv::DecodeHostText(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    QStringList lines = text.split(u'\n');
    for (QString& l : lines)
        if (l.endsWith(u'\r')) l.chop(1);

    const int16_t k = orv::TerminalNumberFromCommandLine(text);
    if (k < -9 || k > 99) std::abort();
    static const QRegularExpression name(R"(^Config-?\d{3,5}\.cfg$)");
    if (!name.match(orv::SettingsFileName(k)).hasMatch()) std::abort();

    orv::TerminalSettings s;
    QString why;
    if (orv::ParseTerminalSettings(lines, s, orv::Translator(), &why)) {
        if (lines.size() < 6) std::abort();
        if (s.PortOrAddress != lines[2]) std::abort();
        const int32_t b = s.BaudRate;
        if (b != 0 && b != 9600 && b != 19200 && b != 38400 && b != 57600 && b != 115200) std::abort();
    } else if (why.isEmpty()) {
        std::abort();
    }
    return 0;
}

// Data link files and connection strings: no crash, and no password value
// survives redaction.
#include "DataLink.h"
#include "HostDatabase.h"

#include <cstdint>
#include <cstdlib>

namespace {
bool isPasswordKey(const QString& key) {
    return key == QLatin1String("pwd") || key.contains(QLatin1String("password"));
}

void check(const QString& connectionString) {
    const QString redacted = orv::RedactConnectionString(connectionString);
    for (const orv::ConnectionPart& part : orv::ParseConnectionString(redacted))
        if (isPasswordKey(part.key) && !part.value.isEmpty() && !part.value.startsWith(QLatin1String("****")))
            std::abort();
    orv::SqlConnectionSpec spec;
    QString error;
    // No files are read unless the string names them; a fuzzed "FILE NAME"
    // may point anywhere, so leave those out.
    if (!connectionString.contains(QLatin1String("file name"), Qt::CaseInsensitive) &&
        !orv::TranslateConnectionString(connectionString, &spec, &error) && error.isEmpty())
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    if (const auto init = orv::ParseDataLinkFile(bytes, &error))
        check(*init);
    else if (error.isEmpty())
        std::abort();
    check(QString::fromUtf8(bytes));
    return 0;
}

#pragma once
// The two files the host exports for OrvEnvio: the employee list fun_sai.txt
// and the personal messages msg_sai.txt. Both start each line with a number in
// characters 1 to 20.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace orv::envio {

enum class NumberResult {
    Ok,
    Overflow, // digits, but outside the signed 32-bit range
    Invalid,  // not a number at all (an empty field among them)
};

// Reads a decimal number padded with blanks on either side and with an
// optional sign, the way the host writes it.
NumberResult ParseHostNumber(const QString& field, int32_t& out);

// Characters 1 to 20 of a line (the whole line when shorter).
QString NumberField(const QString& line);

// One line of fun_sai.txt.
struct EmployeeLine {
    NumberResult result = NumberResult::Invalid;
    int32_t number = 0;
    bool dismissed = false; // status code "998" in characters 21 to 23
};
EmployeeLine ParseEmployeeLine(const QString& line);

struct MessageEntry {
    int32_t user = 0;
    QString text;
};

// The messages of msg_sai.txt in file order, indexed by user number; when a
// number occurs twice, its first line wins.
class MessageTable {
public:
    // Entries are counted with a 16-bit counter on the host's side.
    static constexpr qsizetype kMaxEntries = 32768;

    // Replaces the content with the lines of a message file. Fails, leaving
    // the table empty, at the first line whose number is not a signed 32-bit
    // integer or when there are more than kMaxEntries lines; `badLine` is the
    // 1-based number of that line.
    bool Load(const QStringList& lines, qsizetype* badLine = nullptr);
    void Clear();

    bool HasMessage(int32_t user) const;
    QString MessageFor(int32_t user) const;

    const QList<MessageEntry>& entries() const { return entries_; }
    qsizetype size() const { return entries_.size(); }

private:
    QList<MessageEntry> entries_;
    QHash<int32_t, qsizetype> first_; // user -> position of its first entry
};

} // namespace orv::envio

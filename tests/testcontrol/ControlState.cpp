/*
 * Turns a ControlState into lines of text and back. LoadState resets the caller's state, then
 * takes the first word of a line as its key and fills the matching field or appends to the
 * matching list; SaveState writes the same keys, so the two have to change together. Numbers pass
 * through the stream operators, while free text goes through Rest because it may hold spaces.
 * Saving builds the whole text in memory, writes it to a neighbouring file and hands that to
 * Replace.
 */
#include "ControlState.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace orv::testcontrol {
namespace {

// Takes what the numbers before it left on the line. One leading space is the separator and goes;
// further ones belong to the text, so two spaces before "hi" yield " hi". The file is opened in
// binary, so the \r of a CRLF line arrives here and is dropped.
std::string Rest(std::istringstream& in) {
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    if (!rest.empty() && rest.back() == '\r') rest.pop_back();
    return rest;
}

bool Replace(const std::string& from, const std::string& to) {
#ifdef _WIN32
    // Without the flag the move fails as soon as the target exists; the POSIX rename below
    // replaces an existing file by itself.
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

} // namespace

bool LoadState(const std::string& path, ControlState& s) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    // Reset only once the file is open, so a failed open leaves the caller's state as it was.
    s = ControlState{};
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "number")
            in >> s.number;
        else if (key == "password")
            in >> s.password;
        else if (key == "enabled")
            in >> s.enabled;
        else if (key == "clock")
            for (auto& c : s.clock) in >> c;
        else if (key == "punch") {
            Punch p;
            in >> p.user >> p.year >> p.month >> p.day >> p.hour >> p.minute >> p.collected;
            // A field that is absent or not a number fails the stream, and then the whole punch is
            // dropped.
            if (in) s.punches.push_back(p);
        } else if (key == "record") {
            Record r;
            size_t count = 0;
            in >> r.user >> r.aux >> r.kind >> r.finger >> r.value >> r.enabled >> count;
            // The stream is tested on each round: a count of 3 with only two values fails at the
            // third, ends the loop, and the check below drops the record.
            for (size_t i = 0; i < count && in; ++i) {
                int32_t v = 0;
                in >> v;
                r.data.push_back(v);
            }
            if (in) s.records.push_back(r);
        } else if (key == "message") {
            Message m;
            in >> m.user >> m.aux;
            m.text = Rest(in);
            s.messages.push_back(m);
        } else if (key == "standard")
            s.standard = Rest(in);
        else if (key == "oplog") {
            LogEntry e;
            in >> e.actor >> e.subject >> e.action >> e.year >> e.month >> e.day >> e.hour >> e.minute;
            if (in) s.oplog.push_back(e);
        } else if (key == "transport")
            s.transport = Rest(in);
        else if (key == "count") {
            int32_t id = 0;
            int64_t n = 0;
            in >> id >> n;
            s.counts[id] = n;
        } else if (key == "violation") {
            Violation v;
            in >> v.dispid >> std::hex >> v.hresult >> std::dec;
            v.text = Rest(in);
            s.violations.push_back(v);
        } else if (key == "refuse") {
            int32_t id = 0, code = 0;
            in >> id >> code;
            s.refuse[id] = code;
        } else if (key == "fail_after")
            in >> s.failAfter >> s.failCode;
        else if (key == "stall") {
            int32_t id = 0, ms = 0;
            in >> id >> ms;
            s.stall[id] = ms;
        } else if (key == "licence")
            s.licence = Rest(in);
        else if (key == "need_site")
            in >> s.needSite;
        else if (key == "replace_arrays")
            in >> s.replaceArrays;
        else if (key == "exit_waits")
            in >> s.exitWaits;
    }
    return true;
}

bool SaveState(const std::string& path, const ControlState& s) {
    std::ostringstream out;
    out << "number " << s.number << "\npassword " << s.password << "\nenabled " << s.enabled << "\nclock";
    for (auto c : s.clock) out << ' ' << c;
    out << '\n';
    for (const auto& p : s.punches)
        out << "punch " << p.user << ' ' << p.year << ' ' << p.month << ' ' << p.day << ' ' << p.hour << ' ' << p.minute
            << ' ' << p.collected << '\n';
    for (const auto& r : s.records) {
        out << "record " << r.user << ' ' << r.aux << ' ' << r.kind << ' ' << r.finger << ' ' << r.value << ' '
            << r.enabled << ' ' << r.data.size();
        for (auto v : r.data) out << ' ' << v;
        out << '\n';
    }
    for (const auto& m : s.messages) out << "message " << m.user << ' ' << m.aux << ' ' << m.text << '\n';
    if (!s.standard.empty()) out << "standard " << s.standard << '\n';
    for (const auto& e : s.oplog)
        out << "oplog " << e.actor << ' ' << e.subject << ' ' << e.action << ' ' << e.year << ' ' << e.month << ' '
            << e.day << ' ' << e.hour << ' ' << e.minute << '\n';
    if (!s.transport.empty()) out << "transport " << s.transport << '\n';
    for (const auto& [id, n] : s.counts) out << "count " << id << ' ' << n << '\n';
    // Back to decimal at once, as the same stream writes the lines that follow: a refuse id of 17
    // would otherwise come out as 11.
    for (const auto& v : s.violations)
        out << "violation " << v.dispid << ' ' << std::hex << v.hresult << std::dec << ' ' << v.text << '\n';
    for (const auto& [id, code] : s.refuse) out << "refuse " << id << ' ' << code << '\n';
    // A negative failAfter means the option is off; leaving the line out lets the next load fall
    // back to the default of -1.
    if (s.failAfter >= 0) out << "fail_after " << s.failAfter << ' ' << s.failCode << '\n';
    for (const auto& [id, ms] : s.stall) out << "stall " << id << ' ' << ms << '\n';
    if (!s.licence.empty()) out << "licence " << s.licence << '\n';
    if (s.needSite) out << "need_site 1\n";
    if (s.replaceArrays) out << "replace_arrays 1\n";
    if (s.exitWaits) out << "exit_waits 1\n";

    const std::string side = path + ".new";
    {
        // The inner block closes the file before Replace moves it, since Windows generally refuses
        // to move a file that is still open.
        std::ofstream file(side, std::ios::binary | std::ios::trunc);
        if (!file) return false;
        const std::string text = out.str();
        file.write(text.data(), std::streamsize(text.size()));
        // Flushing brings out a write error, such as a full disk, while the old state file is
        // still in place.
        if (!file.flush()) return false;
    }
    return Replace(side, path);
}

} // namespace orv::testcontrol

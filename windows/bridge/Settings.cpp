/*
 * Turns the bridge's settings text into a list of Section values, or into a message saying what
 * was wrong. Both public readers only open a stream and pass it to Parse, which walks it line by
 * line: a bracketed header appends a Section with its defaults, and each key=value line after it
 * overwrites one field of the newest Section. Parsing ends at the first error, and `out` may then
 * hold the sections read so far, so callers have to test the result first.
 */
#include "Settings.h"

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace orv::bridge {
namespace {

// A week: longer than any list over the slowest line.
constexpr long long kMaxTimeoutMs = 604800000;

// Text made only of blanks has no first non-blank character, so it becomes an empty string instead
// of an out-of-range substr.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::string Lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::wstring Wide(const std::string& s) {
    // The explicit length leaves out the terminator, so n is exactly the size of the string; empty
    // input gives 0 and an empty result.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

// Accepts text only when the whole of it is a decimal number within lo..hi: "12x" stops at the x
// and fails. A number too big for long long is clamped by strtoll to its extreme, which the ranges
// used here reject. `out` is untouched on failure.
bool Number(const std::string& text, long long lo, long long hi, long long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (*end || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool Parse(std::istream& file, std::vector<Section>& out, std::string& why) {
    out.clear();
    std::set<uint16_t> ports;
    Section* cur = nullptr;
    std::string line;
    int no = 0;
    auto bad = [&](const std::string& what) {
        why = "line " + std::to_string(no) + ": " + what;
        return false;
    };
    while (std::getline(file, line)) {
        ++no;
        // A UTF-8 byte order mark would hide the bracket or comment sign that opens the first
        // line.
        if (no == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            long long port = 0;
            if (line.back() != ']' || !Number(Trim(line.substr(1, line.size() - 2)), 0, 65535, port))
                return bad("a section is named by the port it listens on, as [5005]");
            // Port 0 may repeat, since it stands for a port the system picks; any other port can
            // have one section.
            if (!ports.insert(uint16_t(port)).second && port != 0)
                return bad("port " + std::to_string(port) + " twice");
            out.emplace_back();
            // Growing the vector can move its elements, so the pointer is taken afresh after each
            // append.
            cur = &out.back();
            cur->listenPort = uint16_t(port);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return bad("not a setting: " + line);
        if (!cur) return bad("a setting before the first section");
        const std::string key = Lower(Trim(line.substr(0, eq)));
        std::string value = line.substr(eq + 1);
        // A comment may follow a value after a blank, as docs/bridge.md shows.
        for (size_t c = value.find_first_of(";#"); c != std::string::npos; c = value.find_first_of(";#", c + 1))
            if (c > 0 && (value[c - 1] == ' ' || value[c - 1] == '\t')) {
                // "2718 ; office" is cut at index 5 and trimmed to "2718", while "a#b" stays whole
                // because no blank precedes the sign.
                value.erase(c);
                break;
            }
        value = Trim(value);
        long long v = 0;
        auto num = [&](long long lo, long long hi) {
            if (!Number(value, lo, hi, v)) {
                why = "line " + std::to_string(no) + ": " + key + " must be a number from " + std::to_string(lo) +
                      " to " + std::to_string(hi);
                return false;
            }
            return true;
        };
        if (key == "listenaddress")
            cur->listenAddress = value;
        else if (key == "password") {
            if (!num(INT32_MIN, INT32_MAX)) return false;
            cur->password = int32_t(v);
        } else if (key == "terminalnumber") {
            if (!num(0, 999)) return false;
            cur->terminalNumber = int32_t(v);
        } else if (key == "progid") {
            if (value.empty()) return bad("ProgID is empty");
            cur->progId = Wide(value);
        } else if (key == "licencekey")
            cur->licenceKey = Wide(value);
        else if (key == "transport") {
            cur->transport = Lower(value);
            if (cur->transport != "serial" && cur->transport != "tcp") return bad("Transport is serial or tcp");
        } else if (key == "serialport") {
            if (!num(1, 255)) return false;
            cur->serialPort = int32_t(v);
        } else if (key == "bitrate") {
            if (!num(1, 4000000)) return false;
            cur->bitRate = int32_t(v);
        } else if (key == "terminaladdress") {
            std::wstring w = Wide(value);
            // wchar_t is 16 bits wide on Windows, so the units copy one to one into char16_t.
            cur->terminalAddress.assign(w.begin(), w.end());
        } else if (key == "terminalport") {
            if (!num(1, 65535)) return false;
            cur->terminalPort = int32_t(v);
        } else if (key == "terminalpassword") {
            if (!num(INT32_MIN, INT32_MAX)) return false;
            cur->terminalPassword = int32_t(v);
        } else if (key == "calltimeoutms") {
            // No limit at all would let a hung control hold its terminal disabled for good.
            if (!num(1, kMaxTimeoutMs)) return false;
            cur->callTimeoutMs = unsigned(v);
        } else if (key == "listtimeoutms") {
            if (!num(1, kMaxTimeoutMs)) return false;
            cur->listTimeoutMs = unsigned(v);
        } else if (key == "keepalivems") {
            if (!num(10, 60000)) return false;
            cur->keepAliveMs = int(v);
        } else if (key == "listendcodes") {
            // The list replaces the default codes instead of adding to them. With "0,6" the comma
            // at 1 gives "0", start moves to 2 and the rest gives "6"; an empty value or a
            // trailing comma leaves an empty part, which Number refuses.
            cur->listEndCodes.clear();
            size_t start = 0;
            while (start <= value.size()) {
                size_t comma = value.find(',', start);
                std::string part =
                    Trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                long long code = 0;
                if (!Number(part, 0, 1000000, code)) return bad("ListEndCodes is a list of codes, as 0,6");
                cur->listEndCodes.push_back(int32_t(code));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        } else
            return bad("unknown setting " + key);
    }
    if (out.empty()) {
        why = "no section: nothing to listen on";
        return false;
    }
    // Checked after the last line because the keys of a section may come in any order: Transport
    // may stand below the address it needs.
    for (const auto& s : out)
        if (s.transport == "tcp" && (s.terminalAddress.empty() || s.terminalPort == 0)) {
            why =
                "section [" + std::to_string(s.listenPort) + "]: a tcp terminal needs TerminalAddress and TerminalPort";
            return false;
        }
    return true;
}

} // namespace

bool ReadSettings(const std::wstring& path, std::vector<Section>& out, std::string& why) {
    std::ifstream file(path.c_str());
    if (!file) {
        why = "the settings file cannot be read";
        return false;
    }
    return Parse(file, out, why);
}

bool ReadSettingsText(const std::string& text, std::vector<Section>& out, std::string& why) {
    std::istringstream in(text);
    return Parse(in, out, why);
}

} // namespace orv::bridge

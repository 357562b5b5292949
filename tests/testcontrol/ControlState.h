#pragma once
// The terminal that the test control keeps in a text file: the tests seed it,
// the control loads it when it is created and writes it back after every
// change, and the tests read it afterwards. Plain C++, so that the control,
// the tests under wine and the Linux tests share one reader and writer.
//
// One item a line, numbers in decimal, texts to the end of the line (UTF-8):
//   number N | password P | enabled 0/1 | clock Y M D h m s
//   punch USER Y M D h m COLLECTED
//   record USER AUX KIND FINGER VALUE ENABLED COUNT V1 V2 ...
//   message USER AUX TEXT | standard TEXT
//   oplog ACTOR SUBJECT ACTION Y M D h m
//   transport serial PORT BPS | transport tcp PORT ADDRESS
//   count DISPID CALLS            calls made, per dispatch id
//   violation DISPID HRESULT TEXT a call the control refused as malformed
// Fault options, set by a test:
//   refuse DISPID CODE            the operation fails with CODE
//   fail_after RECORDS CODE       ReadPunchRecord fails with CODE after RECORDS
//   stall DISPID MS               the operation answers only after MS (-1: never;
//                                 ReadPunchRecord's stall is per record)
//   licence KEY                   the control is created only with KEY
//   need_site 1                   no call works before a client site is set
//   replace_arrays 1              record data is replaced, not filled in place
//   exit_waits 1                  unloading the control waits for a stalled call
//                                 to end, as some controls' clean-up does
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orv::testcontrol {

struct Punch {
    int32_t user = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0;
    bool collected = false;
};

struct Record {
    int32_t user = 0, aux = 0, kind = 0, finger = 0, value = 0;
    bool enabled = true;
    std::vector<int32_t> data;
};

struct Message {
    int32_t user = 0, aux = 0;
    std::string text;
};

struct LogEntry {
    int32_t actor = 0, subject = 0, action = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

struct Violation {
    int32_t dispid = 0;
    uint32_t hresult = 0;
    std::string text;
};

struct ControlState {
    int32_t number = 1;
    int32_t password = 0;
    bool enabled = true;
    int32_t clock[6] = {0, 0, 0, 0, 0, 0};
    std::vector<Punch> punches;
    std::vector<Record> records;
    std::vector<Message> messages;
    std::string standard;
    std::vector<LogEntry> oplog;
    std::string transport;
    std::map<int32_t, int64_t> counts;
    std::vector<Violation> violations;

    std::map<int32_t, int32_t> refuse;
    int32_t failAfter = -1, failCode = 0;
    std::map<int32_t, int32_t> stall;
    std::string licence;
    bool needSite = false;
    bool replaceArrays = false;
    bool exitWaits = false;

    int64_t calls(int32_t dispid) const {
        auto it = counts.find(dispid);
        return it == counts.end() ? 0 : it->second;
    }
    size_t collected() const {
        size_t k = 0;
        for (const auto& p : punches) k += p.collected;
        return k;
    }
};

// False when the file cannot be read; a line that makes no sense is skipped.
bool LoadState(const std::string& path, ControlState& state);
// Written to a side file first and moved into place, so that a reader never
// sees half of it.
bool SaveState(const std::string& path, const ControlState& state);

} // namespace orv::testcontrol

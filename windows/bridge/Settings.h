#pragma once
// orvbridge's settings file: one section per port it listens on, naming the
// real terminal behind it and how the maker's control reaches it.
// docs/bridge.md describes it for people.
#include <cstdint>
#include <string>
#include <vector>

namespace orv::bridge {

struct Section {
    uint16_t listenPort = 0;
    std::string listenAddress = "0.0.0.0";
    // What the PCs prove they know: the password of their Config###.cfg.
    int32_t password = 0;
    // The number the PCs address, passed to the control as n.
    int32_t terminalNumber = 1;
    std::wstring progId = L"SB100PCLib.SB100PC";
    std::wstring licenceKey;
    // The real terminal: "serial" (port, bit rate) or "tcp" (address, port,
    // the terminal's own password, which never leaves this PC).
    std::string transport = "serial";
    int32_t serialPort = 1;
    int32_t bitRate = 9600;
    std::u16string terminalAddress;
    int32_t terminalPort = 0;
    int32_t terminalPassword = 0;
    // One call of the control longer than this counts as hung; a Load with
    // all the Reads of its list has listTimeoutMs (a slow line takes hours
    // over a large list). Meanwhile the PC is told every keepAliveMs that the
    // bridge is still working.
    unsigned callTimeoutMs = 300000;
    unsigned listTimeoutMs = 14400000;
    int keepAliveMs = 2000;
    // Codes the control may give when a list has simply ended.
    std::vector<int32_t> listEndCodes = {0, 6};
};

// Every section of the file, or false with the reason (file and line).
bool ReadSettings(const std::wstring& path, std::vector<Section>& out, std::string& why);
// The same from text (settings passed on standard input).
bool ReadSettingsText(const std::string& text, std::vector<Section>& out, std::string& why);

} // namespace orv::bridge

#pragma once
// A terminal control that hands every call to another one: a subclass
// overrides only the calls it changes.
#include "TerminalControl.h"

namespace orv {

class TerminalControlProxy : public TerminalControl {
public:
    explicit TerminalControlProxy(TerminalControl& inner) : inner_(inner) {}

#define ORV_PROXY_FORWARD(P, id, Name, kind, result, wire, list, ...)                                                  \
    ORV_OP_RESULT(result) Name(ORV_OP_PARAMS(__VA_ARGS__)) override { return inner_.Name(ORV_OP_NAMES(__VA_ARGS__)); }
    ORV_TERMINAL_SIGNATURES(ORV_PROXY_FORWARD, ~)
#undef ORV_PROXY_FORWARD
    LinkFailure LastFailure() const override { return inner_.LastFailure(); }
    void SetProgressListener(ProgressListener listener) override { inner_.SetProgressListener(std::move(listener)); }

protected:
    TerminalControl& inner() { return inner_; }

private:
    TerminalControl& inner_;
};

} // namespace orv

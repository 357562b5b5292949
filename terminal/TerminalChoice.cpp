// Off Windows the programs' terminal is always the suite's own link. The
// Windows build defines this beside the maker's control instead
// (windows/InProcessControl.cpp), so that nothing here knows of it.
#include "TerminalLink.h"

namespace orv {

std::unique_ptr<TerminalControl> CreateTerminalLink() { return CreateLinkDriver(); }

} // namespace orv

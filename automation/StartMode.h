// How the server was started, read from its command line once at start. The bus starts the
// server with -Embedding when a client asks for it; the other switches register or unregister
// it and end.
#pragma once

#include <string_view>

namespace velkaro {

enum class StartMode {
    Standalone,  // started by the user
    Automation,  // started for a client: ends when its last object and lock are gone
    Register,    // writes the registration files and ends
    Unregister,  // removes them and ends
};

// A switch is a parameter that begins with "-" or "/" and whose remainder is the switch's name,
// in any case; it may stand anywhere among the parameters. The first rule that matches decides:
// AUTOMATION or EMBEDDING, then REGSERVER, then UNREGSERVER, else standalone.
StartMode ParseStartMode(int argc, const char* const* argv);

// Whether the parameter is one of the four switches, so that the rest of the command line can
// pass over it.
bool IsStartModeSwitch(std::string_view arg);

const char* StartModeName(StartMode mode);

}  // namespace velkaro

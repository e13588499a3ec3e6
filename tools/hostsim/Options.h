#pragma once
// The command-line simulator's options, kept apart from main() so tests can
// set up a simulator exactly as the command line does.
#include <set>
#include <string>
#include <vector>

namespace hostsim {

class CHostSim;

// How often the command-line simulator speaks up while a program is connected;
// well inside the program's 3.5 s online poll.
constexpr int kCliKeepAliveMs = 1000;

extern const char* const kUsage;

struct Options {
    std::string address;
    bool help = false;
    bool allActive = false;
    std::set<int> active;
    bool silent = false;
    bool noAcks = false;
    bool quiet = false;
};

// Reads the arguments after the program name. Returns "" when they are
// usable, else what is wrong with them.
std::string ParseOptions(const std::vector<std::string>& args, Options& out);

// Sets up sim the way the command line does: heartbeats echoed and the
// keep-alive on unless quiet, plus the answers the options ask for.
void ApplyOptions(const Options& options, CHostSim& sim);

} // namespace hostsim

/*
 * Turns the command-line arguments into an Options value and then configures a simulator from it.
 * ParseOptions runs first and only fills the struct: it returns an error message, or an empty
 * string when the arguments are usable. ApplyOptions then turns each set field into one simulator
 * setter call.
 */
#include "Options.h"

#include "HostSim.h"

#include <charconv>
#include <sstream>

namespace hostsim {

const char* const kUsage =
    "usage: hostsim ADDRESS [options]\n"
    "Simulates one conference host on ADDRESS:10166 and prints every frame it gets.\n"
    "Options:\n"
    "  --all-active      every unit answers a check as active\n"
    "  --active=1,2,3    only these units answer active\n"
    "  --silent          no answers at all\n"
    "  --no-acks         picture blocks are not acknowledged\n"
    "  --quiet           say nothing between answers, so the program shows the host offline\n"
    "  --help            this text\n"
    "Commands on standard input: apply N, withdraw N, state N 0|1, raw HEX, close,\n"
    "refuse 0|1, stall 0|1 (stop reading), flood 0|1 (unit states and tea requests as fast\n"
    "as the link takes them), save DIR (received pictures as PBM files), quit.\n";

namespace {
// Each comma-separated item must be an entire decimal number from 0 to 4095; "3,3,7" yields {3,7}.
// A trailing comma adds no item, and an empty list fails.
bool ParseUnits(const std::string& list, std::set<int>& units)
{
    std::stringstream ss(list);
    std::string item;
    while (std::getline(ss, item, ',')) {
        int n = 0;
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
        if (ec != std::errc() || end != item.data() + item.size() || item.empty() || n < 0 || n > 4095) return false;
        units.insert(n);
    }
    return !units.empty();
}
} // namespace

std::string ParseOptions(const std::vector<std::string>& args, Options& out)
{
    // Resets out, so no field from an earlier call survives.
    out = Options();
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") out.help = true;
        else if (a == "--all-active") out.allActive = true;
        else if (a == "--silent") out.silent = true;
        else if (a == "--no-acks") out.noAcks = true;
        else if (a == "--quiet") out.quiet = true;
        else if (a.rfind("--active=", 0) == 0) {
            // Offset 9 skips "--active="; repeated --active options add to the same set.
            if (!ParseUnits(a.substr(9), out.active)) return "--active wants unit numbers 0 to 4095 separated by commas";
        } else if (a.rfind('-', 0) == 0) return "unknown option " + a;
        else if (out.address.empty()) out.address = a;
        else return "one address only, not also " + a;
    }
    // With --help, a missing address is no error.
    if (!out.help && out.address.empty()) return "no address given";
    return {};
}

void ApplyOptions(const Options& options, CHostSim& sim)
{
    // A host on a conference day keeps talking; without this the program
    // shows a quiet simulator offline after one poll.
    sim.SetEchoHeartbeats(true);
    // --quiet sets the keep-alive to 0; otherwise it is kCliKeepAliveMs.
    sim.SetKeepAlive(options.quiet ? 0 : kCliKeepAliveMs);
    if (options.allActive) sim.SetAllUnitsActive(true);
    if (!options.active.empty()) sim.SetActiveUnits(options.active);
    if (options.silent) sim.SetSilent(true);
    if (options.noAcks) sim.SetBlockAckMode(AckMode::Never);
}

} // namespace hostsim

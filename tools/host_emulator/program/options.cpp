/*
 * Turns argv into an Options value in one pass from left to right, or explains in `error` why it
 * cannot. Long options take their value either inline (--timeout=500) or from the next argument,
 * while -h and -c always take the next one. Each value is checked as it is read, and the first
 * problem ends parsing. A repeated scalar option keeps its last value, while each -c is appended
 * in order. After the loop come the checks that need the whole line: --json with a bare cli
 * session, and a missing --sim-dir.
 */
#include "host_emulator/program/options.h"

#include <cerrno>
#include <cstdlib>

namespace orvex_host {

const char* const kUsage =
    "Usage: orvex_host --sim-dir DIR [options] [cli]\n"
    "\n"
    "Plays the host microcontroller of a simulated Orvex device: connects to DIR/intercom.sock\n"
    "and DIR/board.sock, runs the host side of the sync hand-shake (re-synchronising first\n"
    "when the device is already past its initial sync), prints the link state, the input\n"
    "events and other frames from the device, and sends status-light commands and raw frames.\n"
    "It watches DIR/uart_log.txt and says when the device reports its link dead.\n"
    "\n"
    "With the word cli it opens the device's command line instead: the terminal becomes the\n"
    "session (keys go to the device as typed, its output is shown as it comes). Ctrl+] leaves;\n"
    "so do the shell's own exit, a stopping signal and the device's end. The session is\n"
    "closed, the terminal restored, and the device log named. Input that is not a terminal\n"
    "is sent as keys (a line feed as Enter); at its end the session closes once the device\n"
    "has been quiet for half a second. With cli and -c, each CMD is a line for the device's\n"
    "command line: run one after the other in one session, their output printed.\n"
    "\n"
    "Options:\n"
    "  --sim-dir DIR       the device's simulation folder (as given to orvex_firmware)\n"
    "  -c, --command CMD   run CMD and exit instead of reading commands (may repeat)\n"
    "  --timeout MS        how long to wait for the device, the link, a cli line and an\n"
    "                      expect (default 10000)\n"
    "  --json              print every line as one JSON object: time (host, seconds since\n"
    "                      1970), kind, tick (the device's, where it gave one), fields, text\n"
    "  --device-pid PID    leave when this process (the device) ends\n"
    "  --log PATH          where the device's output goes, to show it in the banner\n"
    "  --attach MODE       auto (default), pulse (only answer the device's sync pulse),\n"
    "                      resync (request a re-sync at once)\n"
    "  --leds              show the LED colour events from the start (same as 'leds on')\n"
    "  --tap NAME          bridge a TAP interface NAME to the data channel (2): the device's\n"
    "                      Wi-Fi MAC (asked on channel 1 first), MTU 1005, IPv6 off; Linux\n"
    "                      is then the host's IPv4 stack (best in a namespace: unshare -n).\n"
    "                      Needs CAP_NET_ADMIN, or a TAP made with ip tuntap ... user USER\n"
    "  -h, --help          this text\n"
    "\n"
    "Without cli, at a terminal it offers a prompt; otherwise it reads one command per line\n"
    "from standard input and stops at the first failing one (exit status 1). Exit status:\n"
    "0 done (or the session was left or ended by the shell), 1 failure (no device, a failed\n"
    "command or expect, the device stopped), 2 bad command line, 128+N after signal N.\n"
    "\n";

namespace {

// Accepts only a whole base-10 number inside [min, max]. strtol leaves `end` at the first byte it
// could not use, so "1e3" stops at 'e' and fails. An empty text is refused separately because
// strtol would read it as 0 with nothing left over. errno is cleared first since strtol only sets
// it on overflow. Leading blanks and a sign are taken, as strtol allows.
bool parse_int(const std::string& text, long min, long max, long* value) {
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if(text.empty() || errno != 0 || *end != '\0' || parsed < min || parsed > max) return false;
    *value = parsed;
    return true;
}

} // namespace

// Nothing when the command line is not understood (the reason in `error`);
// `help` is set for --help.
std::optional<Options> parse_options(int argc, char** argv, bool* help, std::string* error) {
    Options options;
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string value;
        // Only the first '=' splits, and only for arguments starting with "--": "--sim-dir=a=b"
        // gives the name "--sim-dir" and the value "a=b", while "-c=x" stays one argument and is
        // refused as unknown.
        const size_t equals = arg.find('=');
        const bool long_option = arg.compare(0, 2, "--") == 0;
        bool has_inline = false;
        if(long_option && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
            has_inline = true;
        }
        // Yields the inline value when there was one, even an empty one; otherwise it consumes the
        // next argument, advancing i so the loop does not read it again as an option.
        auto take_value = [&](std::string* out) {
            if(has_inline) {
                *out = value;
                return true;
            }
            if(i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        if(arg == "-h" || arg == "--help") {
            *help = true;
            // Returns at once, so arguments after --help are neither read nor checked and no
            // --sim-dir is needed; the caller must look at `help` before the result.
            return options;
        } else if(arg == "--sim-dir") {
            if(!take_value(&options.sim_dir)) return std::nullopt;
        } else if(arg == "-c" || arg == "--command") {
            std::string command;
            if(!take_value(&command)) return std::nullopt;
            options.commands.push_back(command);
        } else if(arg == "--log") {
            if(!take_value(&options.log_path)) return std::nullopt;
        } else if(arg == "--timeout") {
            long ms;
            if(!take_value(&value)) return std::nullopt;
            // 0 to 3600000 ms, that is up to an hour; 0 is accepted.
            if(!parse_int(value, 0, 3600000, &ms)) {
                *error = "--timeout takes milliseconds (0..3600000), not '" + value + "'";
                return std::nullopt;
            }
            options.timeout_ms = static_cast<int>(ms);
        } else if(arg == "--device-pid") {
            long pid;
            if(!take_value(&value)) return std::nullopt;
            // The upper bound keeps the id within a 32-bit signed pid_t; 0 and negatives are
            // refused.
            if(!parse_int(value, 1, 0x7FFFFFFF, &pid)) {
                *error = "--device-pid takes a process id, not '" + value + "'";
                return std::nullopt;
            }
            options.device_pid = static_cast<pid_t>(pid);
        } else if(arg == "--attach") {
            if(!take_value(&value)) return std::nullopt;
            if(value == "auto") {
                options.attach = AttachMode::Auto;
            } else if(value == "pulse") {
                options.attach = AttachMode::WaitForPulse;
            } else if(value == "resync") {
                options.attach = AttachMode::Resync;
            } else {
                *error = "--attach takes auto, pulse or resync, not '" + value + "'";
                return std::nullopt;
            }
        } else if(arg == "--tap") {
            if(!take_value(&options.tap)) return std::nullopt;
            // At most 15 characters, which with the terminating NUL fills the 16 bytes Linux gives
            // an interface name; '/' is refused as well.
            if(options.tap.empty() || options.tap.size() > 15 || options.tap.find('/') != std::string::npos) {
                *error = "--tap takes an interface name of 1 to 15 characters, not '" + options.tap + "'";
                return std::nullopt;
            }
        } else if(arg == "--leds") {
            options.leds = true;
        } else if(arg == "--json") {
            options.json = true;
        } else if(arg == "cli") {
            // The word may stand anywhere among the options.
            options.cli = true;
        } else {
            *error = "unknown option '" + arg + "'";
            return std::nullopt;
        }
    }
    // cli with -c may still print JSON; only the bare terminal session refuses it.
    if(options.cli && options.commands.empty() && options.json) {
        *error = "--json does not apply to a session at the terminal (with cli, give the lines with -c)";
        return std::nullopt;
    }
    // Checked after the loop so the option may come anywhere; "--sim-dir=" also ends here, since
    // an empty inline value is stored as given.
    if(options.sim_dir.empty()) {
        *error = "--sim-dir DIR is required (the folder the device was started with)";
        return std::nullopt;
    }
    while(options.sim_dir.size() > 1 && options.sim_dir.back() == '/') options.sim_dir.pop_back();
    return options;
}

} // namespace orvex_host

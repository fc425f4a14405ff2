// The network processor's identity and where it is kept (see sim_netproc.h).

#include "netproc_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace netproc {
namespace {

// Name of the identity file inside the state folder; set_identity_dir joins it to the folder path
// and passes it to replace_state_file.
constexpr const char* kFileName = "netproc_identity";

// Serves as the identity when no state folder is set, and as the starting value that new_identity
// overwrites, so both share this firmware version.
Identity fixed_identity() {
    Identity identity;
    identity.version = sl_wifi_firmware_version_t{0x17, 0x11, 2, 10, 1, 0, 0, 26};
    const uint8_t wifi[6] = {0x02, 0x4f, 0x52, 0x56, 0x00, 0x01};
    const uint8_t bt[6] = {0x02, 0x4f, 0x52, 0x56, 0x00, 0x02};
    std::memcpy(identity.wifi_mac, wifi, 6);
    std::memcpy(identity.bt_mac, bt, 6);
    return identity; // security record: all zero, no security features
}

// The process-wide current identity; the mutex guards every read and write of `identity`.
struct Store {
    std::mutex mutex;
    Identity identity = fixed_identity();
};

Store& store() {
    // Built once on first use and never freed, so no destructor runs at exit and late callers
    // still find it; the function-local static makes the first construction thread-safe.
    static Store* instance = new Store();
    return *instance;
}

// A fresh identity: random addresses (locally administered, unicast) and a
// random security record; the firmware version of the fixed identity.
Identity new_identity() {
    Identity identity = fixed_identity();
    std::random_device device;
    auto fill = [&](uint8_t* data, size_t size) {
        // Each byte is the low eight bits of one random_device draw.
        for(size_t i = 0; i < size; i++) data[i] = static_cast<uint8_t>(device());
    };
    fill(identity.wifi_mac, 6);
    fill(identity.bt_mac, 6);
    fill(identity.security_record, sizeof(identity.security_record));
    for(uint8_t* mac : {identity.wifi_mac, identity.bt_mac}) {
        // Clears bit 0 and sets bit 1 of the first byte: a drawn 0x41 becomes (0x41 & 0xFE) | 0x02
        // = 0x42.
        mac[0] = static_cast<uint8_t>((mac[0] & ~0x01u) | 0x02u);
    }
    return identity;
}

// Writes lowercase, two-digit hex joined by `separator`: {0x0a, 0xff} with ":" gives "0a:ff", and
// size 0 gives "". `digits` holds two digits plus the terminator.
std::string hex_bytes(const uint8_t* data, size_t size, const char* separator) {
    std::string text;
    char digits[3];
    for(size_t i = 0; i < size; i++) {
        if(i != 0) text += separator;
        std::snprintf(digits, sizeof(digits), "%02x", data[i]);
        text += digits;
    }
    return text;
}

// Returns -1 for a non-hex character so that callers can reject the whole text.
int hex_digit(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses `size` bytes of two hex digits each, `separator` between them (0:
// none); the whole of `text` must be used.
bool parse_hex_bytes(const std::string& text, uint8_t* data, size_t size, char separator) {
    // For 6 bytes with ':' the text must be 12 digits plus 5 separators, 17 characters; checking
    // the length first keeps the loop below inside the text.
    size_t expected = size * 2 + (separator != 0 && size > 0 ? size - 1 : 0);
    if(text.size() != expected) return false;
    size_t position = 0;
    for(size_t i = 0; i < size; i++) {
        if(i != 0 && separator != 0) {
            if(text[position] != separator) return false;
            position++;
        }
        int high = hex_digit(text[position]);
        int low = hex_digit(text[position + 1]);
        if(high < 0 || low < 0) return false;
        data[i] = static_cast<uint8_t>(high * 16 + low);
        position += 2;
    }
    return true;
}

// Reads the form format_identity writes: the first two fields in hex (at most two digits each),
// the rest in decimal. %n is not counted in sscanf's return, hence 8, and `used` must equal the
// length, so trailing text is refused.
bool parse_version(const std::string& text, sl_wifi_firmware_version_t* version) {
    unsigned chip = 0, rom = 0, major = 0, minor = 0, security = 0, patch = 0, customer = 0, build = 0;
    int used = 0;
    if(std::sscanf(text.c_str(), "%2x.%2x.%u.%u.%u.%u.%u.%u%n", &chip, &rom, &major, &minor, &security, &patch,
                   &customer, &build, &used) != 8 ||
       static_cast<size_t>(used) != text.size()) {
        return false;
    }
    // %u fills unsigned ints, so the ranges are checked here before narrowing: 0..255 for each
    // field, 0..65535 for build.
    if(major > 0xFF || minor > 0xFF || security > 0xFF || patch > 0xFF || customer > 0xFF || build > 0xFFFF) {
        return false;
    }
    *version = sl_wifi_firmware_version_t{static_cast<uint8_t>(chip),     static_cast<uint8_t>(rom),
                                          static_cast<uint8_t>(major),    static_cast<uint8_t>(minor),
                                          static_cast<uint8_t>(security), static_cast<uint8_t>(patch),
                                          static_cast<uint8_t>(customer), static_cast<uint16_t>(build)};
    return true;
}

// Returns the whole file; on failure `*missing` is true only when open reported ENOENT, which lets
// the caller tell an absent file from one it could not read.
bool read_file(const std::string& path, std::string* text, bool* missing) {
    *missing = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if(fd < 0) {
        *missing = errno == ENOENT;
        return false;
    }
    text->clear();
    char buffer[1024];
    for(;;) {
        ssize_t got = ::read(fd, buffer, sizeof(buffer));
        // An interrupted read is retried rather than treated as an error.
        if(got < 0 && errno == EINTR) continue;
        if(got < 0) {
            ::close(fd);
            return false;
        }
        if(got == 0) break;
        text->append(buffer, static_cast<size_t>(got));
        if(text->size() > 64 * 1024) break; // not ours; parsing will refuse it
    }
    ::close(fd);
    return true;
}

} // namespace

// Produces four "key=value\n" lines in a fixed order, which parse_identity reads back in the same
// order; a change to the format must change both.
std::string format_identity(const Identity& identity) {
    const sl_wifi_firmware_version_t& v = identity.version;
    char version[64];
    std::snprintf(version, sizeof(version), "%02x.%02x.%u.%u.%u.%u.%u.%u", v.chip_id, v.rom_id, v.major, v.minor,
                  v.security_version, v.patch_number, v.customer_id, v.build_number);
    std::string text;
    text += "firmware_version=" + std::string(version) + "\n";
    text += "wifi_mac=" + hex_bytes(identity.wifi_mac, 6, ":") + "\n";
    text += "bt_mac=" + hex_bytes(identity.bt_mac, 6, ":") + "\n";
    text += "security_record=" + hex_bytes(identity.security_record, sizeof(identity.security_record), "") + "\n";
    return text;
}

// Needs exactly the four lines in kKeys order, each ending in '\n', with nothing after the last. A
// missing final newline, a reordered key or an extra line fails. `*identity` is written only on
// full success.
bool parse_identity(const std::string& text, Identity* identity) {
    static const char* const kKeys[] = {"firmware_version", "wifi_mac", "bt_mac", "security_record"};
    Identity parsed;
    size_t position = 0;
    for(size_t index = 0; index < 4; index++) {
        const char* key = kKeys[index];
        size_t end = text.find('\n', position);
        if(end == std::string::npos) return false;
        std::string line = text.substr(position, end - position);
        position = end + 1;
        std::string prefix = std::string(key) + "=";
        // A line shorter than the prefix also fails this comparison.
        if(line.compare(0, prefix.size(), prefix) != 0) return false;
        std::string value = line.substr(prefix.size());
        bool ok = false;
        switch(index) {
        case 0:
            ok = parse_version(value, &parsed.version);
            break;
        case 1:
            ok = parse_hex_bytes(value, parsed.wifi_mac, 6, ':');
            break;
        case 2:
            ok = parse_hex_bytes(value, parsed.bt_mac, 6, ':');
            break;
        default:
            ok = parse_hex_bytes(value, parsed.security_record, sizeof(parsed.security_record), 0);
            break;
        }
        if(!ok) return false;
    }
    if(position != text.size()) return false;
    *identity = parsed;
    return true;
}

// Returns a copy taken under the lock, so the caller gets a whole identity even while
// set_identity_dir replaces it.
Identity current_identity() {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.identity;
}

} // namespace netproc

extern "C" {

namespace {

// Resets to the fixed identity first, so a null path or any failure below leaves that identity in
// place. A file that parses wins; a malformed or absent file is replaced with a new identity. The
// lock is held throughout, so readers see either the old or the final identity.
bool set_identity_dir(const char* path) {
    using namespace netproc;
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.identity = fixed_identity();
    if(path == nullptr) return true;

    std::string dir = path;
    std::string file = dir + "/" + kFileName;
    std::string text;
    bool missing = false;
    if(read_file(file, &text, &missing)) {
        Identity loaded;
        if(parse_identity(text, &loaded)) {
            s.identity = loaded;
            return true;
        }
        std::fprintf(stderr, "netproc: %s is malformed; creating a new identity\n", file.c_str());
    } else if(!missing) {
        std::fprintf(stderr, "netproc: cannot read %s: %s\n", file.c_str(), std::strerror(errno));
        return false;
    }
    Identity created = new_identity();
    const std::string created_text = format_identity(created);
    if(!replace_state_file(dir, kFileName, created_text.data(), created_text.size(), 0644)) {
        std::fprintf(stderr, "netproc: cannot write %s: %s\n", file.c_str(), std::strerror(errno));
        return false;
    }
    // Set only after the file is written, so the identity in memory matches the one on disk.
    s.identity = created;
    return true;
}

} // namespace

// The identity, the device secret and the common flash, each in its own
// file of the folder; files that exist are kept as they are.
bool sim_netproc_set_state_dir(const char* path) {
    // Each result is stored before they are combined, so all three folders are set even when an
    // earlier one fails; `&&` on the calls themselves would skip the later ones.
    const bool identity = set_identity_dir(path);
    const bool secret = netproc::set_secret_dir(path);
    const bool flash = netproc::set_flash_dir(path);
    return identity && secret && flash;
}

void sim_netproc_get_security_record(uint8_t record[SIM_NETPROC_SECURITY_RECORD_SIZE]) {
    netproc::Identity identity = netproc::current_identity();
    // The caller's buffer must hold SIM_NETPROC_SECURITY_RECORD_SIZE bytes.
    std::memcpy(record, identity.security_record, SIM_NETPROC_SECURITY_RECORD_SIZE);
}

sl_status_t netproc_mbr_read(uint8_t record[NETPROC_MBR_SIZE]) {
    if(record == nullptr) return SL_STATUS_NULL_POINTER;
    // Makes a size mismatch fail the build instead of overrunning `record` in the copy.
    static_assert(NETPROC_MBR_SIZE == SIM_NETPROC_SECURITY_RECORD_SIZE, "the MBR is the identity's security record");
    sim_netproc_get_security_record(record);
    return SL_STATUS_OK;
}

} // extern "C"

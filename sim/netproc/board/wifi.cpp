// The network processor's Wi-Fi side on the virtual board: the access points
// (`ap add|del|list`), injected driver failures (`nwp fail`), the power cut
// of the common flash (`nwp cut`), the station's
// events (`ap scan|join|leave|lost`), the access points held across a
// `reset`, and the air: DIR/air.sock, the LAN behind every access point.
// A board part of the network processor stand-in (sim/board/part.h);
// docs/board-protocol.md describes it.
//
// The air. A SOCK_SEQPACKET socket, one Ethernet II frame (14..1514 bytes, no
// frame check sequence) per packet, up to kAirClients clients (one more is
// closed at once). The station's frames (the driver's event thread, through
// the air sink) go to every client; a client's frame goes to the other
// clients and to the station, which takes it when associated and addressed
// to its MAC, broadcast or multicast. Sends never wait: a client whose
// socket is full misses the frame. One air thread accepts and reads; the
// client list is guarded by the air lock, held only for non-blocking sends.
#include "netproc_board_internal.h"

#include "board/host_socket.h"
#include "board/part.h"
#include "board/verb.h"
#include "sim_netproc.h"
#include "sim_netproc_flash.h"
#include "sim_netproc_wifi.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace sim_board {

namespace {

// The index is the security mode number, 0..10; for example wep is 3 and wpa3 is 7.
// parse_security, security_word and decode_ap all rely on this order.
constexpr const char* kSecurityWords[] = {
    "open",           "wpa",  "wpa2",           "wep",             "wpa-enterprise",
    "wpa2-enterprise", "wpa-wpa2", "wpa3",       "wpa3-transition", "wpa3-enterprise",
    "wpa3-transition-enterprise",
};
constexpr size_t kSecurityCount = sizeof(kSecurityWords) / sizeof(kSecurityWords[0]);

// The value 0..15 of a hex digit in either case, or -1, which callers treat as malformed.
int hex_value(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two lower-case digits per byte, high half first: 0x2c gives "2c". An empty input gives "".
std::string hex(const uint8_t* bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for(size_t i = 0; i < length; i++) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

// An odd count fails before the output is touched. Empty digits succeed with an empty vector, so
// callers check length. A bad digit fails after part of the output was written.
bool parse_hex(std::string_view digits, std::vector<uint8_t>* bytes) {
    if(digits.size() % 2 != 0) return false;
    bytes->clear();
    for(size_t i = 0; i < digits.size(); i += 2) {
        const int high = hex_value(digits[i]);
        const int low = hex_value(digits[i + 1]);
        if(high < 0 || low < 0) return false;
        bytes->push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

// "0x" or "0X" switches to base 16 only when digits follow. "0x" alone is read as decimal,
// from_chars stops at 'x', and the call fails. The whole word must be consumed, and signs or
// overflow also fail. For example, "0x10003" gives 65539.
bool parse_u32(std::string_view word, uint32_t* value) {
    int base = 10;
    if(word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        word.remove_prefix(2);
        base = 16;
    }
    if(word.empty()) return false;
    const char* end = word.data() + word.size();
    auto [ptr, ec] = std::from_chars(word.data(), end, *value, base);
    return ec == std::errc() && ptr == end;
}

// Lower-case, colon-separated; 17 characters and the NUL.
std::string mac_text(const uint8_t mac[6]) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

// Exactly 17 characters, with ':' at positions 2, 5, 8, 11 and 14 and hex digits of either case
// between them. "02:11:22:33:44" has 14 and fails.
bool parse_mac(std::string_view word, uint8_t mac[6]) {
    if(word.size() != 17) return false;
    for(int i = 0; i < 6; i++) {
        if(i > 0 && word[3 * i - 1] != ':') return false;
        const int high = hex_value(word[3 * i]);
        const int low = hex_value(word[3 * i + 1]);
        if(high < 0 || low < 0) return false;
        mac[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

} // namespace

// ---- Text forms -----------------------------------------------------------------------

std::string byte_word(const uint8_t* bytes, size_t length) {
    // Printable without blanks or commas, so a word can stand in a verb line and inside a
    // comma-separated list field. Bytes starting with "hex:" go to hex form so they read back as
    // themselves. An empty input gives "hex:".
    const std::string_view text(reinterpret_cast<const char*>(bytes), length);
    const bool plain = length > 0 && text.substr(0, 4) != "hex:" &&
                       std::all_of(bytes, bytes + length, [](uint8_t c) { return c > 0x20 && c < 0x7F && c != ','; });
    return plain ? std::string(text) : "hex:" + hex(bytes, length);
}

// A plain word is taken byte for byte. A "hex:" word is decoded, so a malformed one fails. Either
// way the result must be 1..`most` bytes; for example "hex:" alone gives 0 bytes and fails.
bool parse_byte_word(std::string_view word, size_t most, std::vector<uint8_t>* bytes) {
    if(word.substr(0, 4) == "hex:") {
        if(!parse_hex(word.substr(4), bytes)) return false;
    } else {
        bytes->assign(word.begin(), word.end());
    }
    return !bytes->empty() && bytes->size() <= most;
}

const char* security_word(uint32_t mode) {
    return mode < kSecurityCount ? kSecurityWords[mode] : nullptr;
}

// Words are tried first, then a decimal number. Words starting "0x" are refused even though
// parse_u32 reads hex. "11" is refused because it is not below kSecurityCount.
bool parse_security(std::string_view word, uint8_t* mode) {
    for(size_t i = 0; i < kSecurityCount; i++) {
        if(word == kSecurityWords[i]) {
            *mode = static_cast<uint8_t>(i);
            return true;
        }
    }
    uint32_t number;
    if(!parse_u32(word, &number) || word.substr(0, 2) == "0x" || number >= kSecurityCount) return false;
    *mode = static_cast<uint8_t>(number);
    return true;
}

std::string wifi_event_text(const SimNetprocWifiEvent& event) {
    // Formed for every kind, though the scan kinds do not use it.
    const std::string ssid = byte_word(event.ssid, event.ssid_length);
    switch(event.kind) {
    case SimNetprocWifiScanDone: return "ap scan " + std::to_string(event.value);
    case SimNetprocWifiScanFailed: {
        char code[16];
        // The scan failure code is printed in hex, e.g. 0x10028; an unknown kind gives "ap ?".
        std::snprintf(code, sizeof(code), "0x%x", event.value);
        return std::string("ap scan fail ") + code;
    }
    case SimNetprocWifiJoined: return "ap join " + ssid;
    case SimNetprocWifiLeft: return "ap leave " + ssid;
    case SimNetprocWifiLost: return "ap lost " + ssid;
    }
    return "ap ?";
}

// Six comma-separated fields: SSID, psk and bssid as bare hex, without "hex:", and security, rssi
// and channel in decimal. Hex keeps commas out of the fields. An open access point with no psk
// gives an empty third field, "...,0,,-40,...".
std::string encode_ap(const SimNetprocAp& ap) {
    return hex(ap.ssid, ap.ssid_length) + "," + std::to_string(ap.security) + "," + hex(ap.psk, ap.psk_length) +
           "," + std::to_string(ap.rssi) + "," + std::to_string(ap.channel) + "," + hex(ap.bssid, 6);
}

// Splits at every comma and requires exactly six fields. It checks every field before writing to
// *ap, so a failure leaves *ap untouched. Accepted ranges: SSID 1..SIM_NETPROC_SSID_MAX bytes,
// security below 11, psk up to SIM_NETPROC_PSK_MAX bytes, rssi -128..0, channel up to 255, bssid
// exactly 6 bytes. Anything not in the value keeps sim_netproc_ap_defaults.
bool decode_ap(std::string_view value, SimNetprocAp* ap) {
    std::vector<std::string_view> parts;
    while(true) {
        const size_t comma = value.find(',');
        parts.push_back(value.substr(0, comma));
        if(comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    if(parts.size() != 6) return false;
    std::vector<uint8_t> ssid, psk, bssid;
    uint32_t security, channel;
    int32_t rssi;
    if(!parse_hex(parts[0], &ssid) || ssid.empty() || ssid.size() > SIM_NETPROC_SSID_MAX ||
       !parse_u32(parts[1], &security) || security >= kSecurityCount || !parse_hex(parts[2], &psk) ||
       psk.size() > SIM_NETPROC_PSK_MAX || !parse_int32(parts[3], &rssi) || rssi < -128 || rssi > 0 ||
       !parse_u32(parts[4], &channel) || channel > 255 || !parse_hex(parts[5], &bssid) || bssid.size() != 6) {
        return false;
    }
    sim_netproc_ap_defaults(ap, ssid.data(), ssid.size());
    ap->security = static_cast<uint8_t>(security);
    // Skipped for an empty psk, whose vector holds no bytes to copy.
    if(!psk.empty()) std::memcpy(ap->psk, psk.data(), psk.size());
    ap->psk_length = static_cast<uint8_t>(psk.size());
    ap->rssi = static_cast<int8_t>(rssi);
    ap->channel = static_cast<uint8_t>(channel);
    std::memcpy(ap->bssid, bssid.data(), 6);
    return true;
}

namespace {

// ---- The part ---------------------------------------------------------------------------

class WifiPart final : public Part {
public:
    WifiPart() : Part(1000, "wifi") {}

    // The air socket's file name inside the board's folder.
    std::vector<std::string> sockets() const override { return {kAirSocket}; }

    // Only "ap" values are this part's. It fails when the value does not decode or
    // sim_netproc_ap_add refuses it, e.g. a psk that does not suit its mode.
    bool take_over(std::string_view key, std::string_view value) override {
        if(key != "ap") return false;
        SimNetprocAp ap;
        return decode_ap(value, &ap) && sim_netproc_ap_add(&ap);
    }
    // Clears the access points; the association is not handed over, so nothing else is restored
    // here.
    void power_on() override { sim_netproc_ap_clear(); }

    // The first call, with a null buffer, gets the count and the second fills the buffer. The
    // resize keeps only entries actually written if the list shrank between calls. Fields keep
    // list order, and take_over re-adds them in that order.
    void hand_over(std::vector<std::string>* fields) const override {
        std::vector<SimNetprocAp> aps(sim_netproc_ap_list(nullptr, 0));
        aps.resize(std::min(aps.size(), sim_netproc_ap_list(aps.data(), aps.size())));
        for(const SimNetprocAp& ap : aps) fields->push_back("ap=" + encode_ap(ap));
    }

    // The observer is set even without a folder, so station events post either way. The air sink
    // is set only after the listening socket exists.
    bool open(const Setup& setup, std::string* error) override {
        sim_netproc_set_wifi_observer(observe, this);
        if(setup.folder.empty()) return true;
        listen_fd_ = listen_seqpacket(setup.folder + "/" + kAirSocket, error);
        if(listen_fd_ < 0) return false;
        sim_netproc_set_air_sink(station_frame, this);
        return true;
    }

    // No thread when open had no folder or failed.
    void start() override {
        if(listen_fd_ >= 0) start_thread([this] { loop(); });
    }

    // Under the air lock, because the air thread changes the list.
    size_t clients() {
        std::lock_guard<std::mutex> lock(mutex_);
        return clients_.size();
    }

private:
    // Posts the event's board text; the context is not used.
    static void observe(const SimNetprocWifiEvent* event, void* /*context*/) { post_event(wifi_event_text(*event)); }

    // The path plus its NUL must fit sun_path. A leftover socket file is unlinked first so bind
    // can succeed. The backlog is kAirClients. The socket is made non-blocking so accept_clients'
    // loop ends when no connection is waiting instead of blocking the air thread.
    static int listen_seqpacket(const std::string& path, std::string* error) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if(path.size() >= sizeof(address.sun_path)) {
            *error = "socket path too long: " + path;
            return -1;
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        unlink(path.c_str());
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if(fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
           listen(fd, static_cast<int>(kAirClients)) != 0) {
            *error = "cannot listen on " + path + ": " + std::strerror(errno);
            if(fd >= 0) close(fd);
            return -1;
        }
        set_nonblocking(fd);
        return fd;
    }

    // Sends one frame to every client but `except`, never waiting. Air lock held.
    void send_to_clients(const uint8_t* frame, size_t length, int except) {
        for(int fd : clients_) {
            // MSG_DONTWAIT: a client whose socket is full misses this frame. MSG_NOSIGNAL: a
            // client that has closed yields EPIPE instead of a SIGPIPE. Errors are ignored; the
            // air thread drops dead clients when it sees their hang-up.
            if(fd != except) (void)send(fd, frame, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
    }

    // The air sink: a frame the station sent (the driver's event thread).
    static void station_frame(const uint8_t* frame, size_t length, void* context) {
        // Runs on the driver's event thread, alongside the air thread, hence the lock. The -1
        // passed as `except` matches no client, so every client gets the frame.
        WifiPart* part = static_cast<WifiPart*>(context);
        std::lock_guard<std::mutex> lock(part->mutex_);
        part->send_to_clients(frame, length, -1);
    }

    // Accepts until accept4 fails, usually because no connection is waiting. Clients are
    // non-blocking so the air thread's reads never stall. Beyond kAirClients the connection is
    // closed at once, and that client reads end of file.
    void accept_clients() {
        for(;;) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if(fd < 0) return;
            std::lock_guard<std::mutex> lock(mutex_);
            if(clients_.size() >= kAirClients) {
                close(fd); // the air is full
                continue;
            }
            clients_.push_back(fd);
        }
    }

    // Removed and closed under the lock, so station_frame never sends to a descriptor number
    // already closed or reused.
    void drop_client(int fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        clients_.erase(std::remove(clients_.begin(), clients_.end(), fd), clients_.end());
        close(fd);
    }

    // A frame a client sent: the other clients, then the station.
    void client_frame(int from, const uint8_t* frame, size_t length) {
        {
            // Only the client sends hold the lock; the frame goes to the station after it is
            // released. The station's result is not used: frames it cannot queue are counted as
            // dropped by sim_netproc_air_dropped.
            std::lock_guard<std::mutex> lock(mutex_);
            send_to_clients(frame, length, from);
        }
        (void)sim_netproc_air_receive(frame, length);
    }

    // The buffer is one byte larger than kAirFrameMax, and MSG_TRUNC makes recv report the full
    // length, so an oversized packet is measured and dropped rather than forwarded cut short. The
    // poll set is rebuilt each pass from the list under the lock; clients accepted after the poll
    // join on the next pass.
    void loop() {
        std::vector<uint8_t> frame(kAirFrameMax + 1);
        for(;;) {
            // accept_clients caps the list at kAirClients, so the listener plus every client
            // always fits.
            pollfd fds[1 + kAirClients];
            size_t count = 0;
            fds[count++] = {listen_fd_, POLLIN, 0};
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for(int fd : clients_) fds[count++] = {fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
            }
            // No timeout. An error such as EINTR simply rebuilds the set and polls again.
            if(poll(fds, count, -1) <= 0) continue;
            if((fds[0].revents & POLLIN) != 0) accept_clients();
            for(size_t i = 1; i < count; i++) {
                if(fds[i].revents == 0) continue;
                const int fd = fds[i].fd;
                // MSG_TRUNC: the packet's whole length, even when longer than the room.
                const ssize_t n = recv(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_TRUNC);
                if(n < 0) {
                    // A client with nothing to read after all is skipped. Any other error drops
                    // the client.
                    if(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                    drop_client(fd);
                } else if(n == 0) {
                    // End of file, or an empty packet (dropped like any runt).
                    if((fds[i].revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0) drop_client(fd);
                } else if(static_cast<size_t>(n) >= kAirFrameMin && static_cast<size_t>(n) <= kAirFrameMax) {
                    client_frame(fd, frame.data(), static_cast<size_t>(n));
                }
            }
        }
    }

    // -1 until open listens in a folder. It is never closed, as the thread serves until the
    // process ends.
    int listen_fd_ = -1;
    std::mutex mutex_;        // the air lock: clients_
    std::vector<int> clients_;
};

// Never destroyed: the driver's event thread may send until the process ends.
WifiPart& g_part = *new WifiPart();

} // namespace

// The current client count.
size_t air_clients() {
    return g_part.clients();
}

namespace {

// ---- Verbs ---------------------------------------------------------------------------------

void handle_ap_add(Request& request) {
    // words[2] is the SSID. The optional key=value words follow in any order, each key at most
    // once: an unknown or repeated key, or a word with no '=', answers usage. Whether the psk
    // suits the mode is decided by sim_netproc_ap_add, so "psk=" may come before or after "sec=".
    // Adding an existing SSID replaces it in place.
    const auto& words = request.words();
    if(request.arguments() < 2) return request.usage();
    std::vector<uint8_t> ssid;
    if(!parse_byte_word(words[2], SIM_NETPROC_SSID_MAX, &ssid)) {
        return request.fail("ssid: 1..32 bytes, a word or hex:DIGITS");
    }
    SimNetprocAp ap;
    sim_netproc_ap_defaults(&ap, ssid.data(), ssid.size());
    std::vector<std::string_view> seen;
    for(size_t i = 3; i < words.size(); i++) {
        const std::string_view word = words[i];
        const size_t equals = word.find('=');
        if(equals == std::string_view::npos) return request.usage();
        const std::string_view key = word.substr(0, equals);
        const std::string_view value = word.substr(equals + 1);
        if(std::find(seen.begin(), seen.end(), key) != seen.end()) return request.usage();
        seen.push_back(key);
        if(key == "sec") {
            if(!parse_security(value, &ap.security)) {
                return request.fail("sec: 0..10 or open|wpa|wpa2|wep|wpa-enterprise|wpa2-enterprise|wpa-wpa2|wpa3|"
                                    "wpa3-transition|wpa3-enterprise|wpa3-transition-enterprise");
            }
        } else if(key == "psk") {
            std::vector<uint8_t> psk;
            if(!parse_byte_word(value, SIM_NETPROC_PSK_MAX, &psk)) {
                return request.fail("psk: 1..64 bytes, a word or hex:DIGITS");
            }
            // parse_byte_word has already limited the size to SIM_NETPROC_PSK_MAX, the size the
            // copy relies on.
            std::memcpy(ap.psk, psk.data(), psk.size());
            ap.psk_length = static_cast<uint8_t>(psk.size());
        } else if(key == "rssi") {
            int32_t rssi;
            // -127..0 here, though a handed-over value may be -128 (decode_ap).
            if(!parse_int32(value, &rssi) || rssi < -127 || rssi > 0) return request.fail("rssi: -127..0 dBm");
            ap.rssi = static_cast<int8_t>(rssi);
        } else if(key == "channel") {
            int32_t channel;
            if(!parse_int32(value, &channel) || channel < 1 || channel > 14) return request.fail("channel: 1..14");
            ap.channel = static_cast<uint8_t>(channel);
        } else if(key == "bssid") {
            // Bit 0 of the first octet is the group bit: 03:11:... is refused as not unicast.
            if(!parse_mac(value, ap.bssid) || (ap.bssid[0] & 0x01) != 0) {
                return request.fail("bssid: a unicast MAC address xx:xx:xx:xx:xx:xx");
            }
        } else {
            return request.usage();
        }
    }
    if(!sim_netproc_ap_add(&ap)) {
        // Mode 3 is wep in kSecurityWords, which needs any key. The other message covers the
        // length rules for the remaining modes.
        return request.fail(ap.security == 3 ? "psk: wep needs a key"
                                             : "psk: 8..63 characters or 64 hexadecimal digits for this security");
    }
    request.ok();
}

void handle_ap_del(Request& request) {
    // The SSID may be given in either form, so a hex name deletes a plain one. A malformed hex
    // word is answered as not found, quoting the word as given.
    std::vector<uint8_t> ssid;
    if(request.arguments() != 2) return request.usage();
    if(!parse_byte_word(request.words()[2], SIM_NETPROC_SSID_MAX, &ssid) ||
       !sim_netproc_ap_remove(ssid.data(), ssid.size())) {
        return request.fail("no access point '" + std::string(request.words()[2]) + "'");
    }
    request.ok();
}

void handle_ap_list(Request& request) {
    if(request.arguments() != 1) return request.usage();
    // Same two-call count-then-fill pattern as hand_over.
    std::vector<SimNetprocAp> aps(sim_netproc_ap_list(nullptr, 0));
    aps.resize(std::min(aps.size(), sim_netproc_ap_list(aps.data(), aps.size())));
    uint8_t joined[SIM_NETPROC_SSID_MAX];
    size_t joined_length = 0;
    // Each access point whose SSID bytes equal the joined SSID exactly gets ",joined".
    const bool associated = sim_netproc_wifi_associated(joined, &joined_length);
    std::string text = std::to_string(aps.size());
    for(const SimNetprocAp& ap : aps) {
        text += " " + byte_word(ap.ssid, ap.ssid_length) + ",sec=" + security_word(ap.security) +
                ",rssi=" + std::to_string(ap.rssi) + ",channel=" + std::to_string(ap.channel) +
                ",bssid=" + mac_text(ap.bssid);
        if(associated && joined_length == ap.ssid_length && std::memcmp(joined, ap.ssid, joined_length) == 0) {
            text += ",joined";
        }
    }
    request.ok(text);
}

void handle_nwp_fail(Request& request) {
    const auto& words = request.words();
    // CALL must be 1..63 letters, digits or '_'. CODE is decimal or 0x hex. COUNT is optional and
    // stays 0 when absent; the tests show 0 means failing until code 0 is set for that call.
    if(request.arguments() < 3 || request.arguments() > 4) return request.usage();
    const std::string_view call = words[2];
    const bool name_ok = !call.empty() && call.size() <= 63 && std::all_of(call.begin(), call.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
    uint32_t code, count = 0;
    if(!name_ok || !parse_u32(words[3], &code) ||
       (request.arguments() == 4 && !parse_u32(words[4], &count))) {
        return request.usage();
    }
    // The string copy gives the call name the NUL terminator the C call needs.
    sim_netproc_fail_count(std::string(call).c_str(), code, count);
    request.ok();
}

// `nwp cut N`: the next common-flash program writes N bytes, then the
// device dies (sim_netproc_flash.h).
void handle_nwp_cut(Request& request) {
    uint32_t bytes = 0;
    // N is read by parse_u32, so signs, trailing words or a bare "0x" answer usage.
    if(request.arguments() != 2 || !parse_u32(request.words()[2], &bytes)) return request.usage();
    sim_netproc_flash_cut(bytes);
    request.ok();
}

// Registers each handler under its two verb words with its usage text. The tests show that a usage
// answer joins the usage texts of every verb with the same first word.
SIM_BOARD_VERB(ap_add, 1000, "ap", "add", "ap add SSID [sec=MODE] [psk=PASS] [rssi=-N] [channel=N] [bssid=MAC]",
               handle_ap_add);
SIM_BOARD_VERB(ap_del, 1001, "ap", "del", "ap del SSID", handle_ap_del);
SIM_BOARD_VERB(ap_list, 1002, "ap", "list", "ap list", handle_ap_list);
SIM_BOARD_VERB(nwp_fail, 1010, "nwp", "fail", "nwp fail CALL CODE [COUNT]", handle_nwp_fail);
SIM_BOARD_VERB(nwp_cut, 1011, "nwp", "cut", "nwp cut N", handle_nwp_cut);

} // namespace

} // namespace sim_board

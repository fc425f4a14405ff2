// Test support (host C++): a temporary state folder holding an identity file
// of the test's choosing, which the stand-in uses while the object lives
// (see sim_netproc.h for the file's format). Test thread only.
#ifndef SIM_NETPROC_IDENTITY_FOLDER_H
#define SIM_NETPROC_IDENTITY_FOLDER_H

#include "sim_netproc.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class SimNetprocIdentityFolder {
public:
    using SecurityRecord = std::array<uint8_t, SIM_NETPROC_SECURITY_RECORD_SIZE>;

    struct Fields {
        std::string firmware_version = "17.11.2.10.1.0.0.26";
        std::string wifi_mac = "02:00:00:00:00:01";
        std::string bt_mac = "02:00:00:00:00:02";
        SecurityRecord security_record{};
    };

    // Writes the file and makes the stand-in use the folder; `in_use()` says
    // whether both worked.
    explicit SimNetprocIdentityFolder(const Fields& fields) {
        char pattern[] = "/tmp/sim_netproc_identity_XXXXXX";
        if(mkdtemp(pattern) == nullptr) return;
        path_ = pattern;
        std::string hex;
        char digits[3];
        for(uint8_t byte : fields.security_record) {
            std::snprintf(digits, sizeof(digits), "%02x", byte);
            hex += digits;
        }
        std::ofstream(path_ + "/netproc_identity")
            << "firmware_version=" << fields.firmware_version << "\n"
            << "wifi_mac=" << fields.wifi_mac << "\n"
            << "bt_mac=" << fields.bt_mac << "\n"
            << "security_record=" << hex << "\n";
        in_use_ = sim_netproc_set_state_dir(path_.c_str());
    }
    // Back to the fixed identity; the folder is removed.
    ~SimNetprocIdentityFolder() {
        sim_netproc_set_state_dir(nullptr);
        if(path_.empty()) return;
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    SimNetprocIdentityFolder(const SimNetprocIdentityFolder&) = delete;
    SimNetprocIdentityFolder& operator=(const SimNetprocIdentityFolder&) = delete;

    bool in_use() const {
        return in_use_;
    }

private:
    std::string path_;
    bool in_use_ = false;
};

#endif

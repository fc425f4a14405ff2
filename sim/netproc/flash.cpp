// The network processor's common flash (netproc_flash.h): a file in the
// state folder, or memory without one, and the power cut of `nwp cut`
// (sim_netproc_flash.h).

#include "netproc_flash.h"
#include "netproc_internal.h"
#include "sim_netproc_flash.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace netproc {
namespace {

constexpr size_t kSize = NETPROC_COMMON_FLASH_SIZE;
constexpr size_t kBlock = NETPROC_COMMON_FLASH_BLOCK_SIZE;

struct Flash {
    std::mutex mutex; // "netproc_flash", leaf
    // With fd -1, bytes is the whole store and lives only in memory. cut_armed and cut_after are
    // set by sim_netproc_flash_cut and consumed by the next non-erase write.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kSize, 0xFF); // what the file holds
    int fd = -1;                                                    // the file; -1: memory only
    bool cut_armed = false;
    uint32_t cut_after = 0;
};

Flash& flash() {
    static Flash* instance = new Flash();
    return *instance;
}


// Stores `length` new bytes at `offset`: into the file, flushed, then into
// the copy in memory. On a file error the copy keeps the old bytes.
bool store(Flash& f, const uint8_t* data, size_t offset, size_t length) {
    if(length == 0) return true;
    if(f.fd >= 0 && (!write_whole(f.fd, data, length, offset) || ::fdatasync(f.fd) != 0)) return false;
    // Callers check in_range first, so offset + length never exceeds kSize here.
    std::memcpy(f.bytes.data() + offset, data, length);
    return true;
}

// Creates the file erased, whole or not at all (temporary file, rename).
bool create_erased(const std::string& dir, const std::string& name) {
    const std::vector<uint8_t> erased(kSize, 0xFF);
    return replace_state_file(dir, name, erased.data(), kSize, 0600);
}

// Opens `path` and loads it into `bytes`; a shorter file is extended with
// erased bytes. -1 on failure.
int open_flash_file(const std::string& path, std::vector<uint8_t>* bytes) {
    // O_CLOEXEC keeps the descriptor out of programs started through exec.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if(fd < 0) return -1;
    bytes->assign(kSize, 0xFF);
    size_t loaded = 0;
    // pread is retried on EINTR and stops at end of file, 0 bytes. Only the first kSize bytes of a
    // longer file are read, and its extra bytes are left alone.
    while(loaded < kSize) {
        ssize_t got = ::pread(fd, bytes->data() + loaded, kSize - loaded, static_cast<off_t>(loaded));
        if(got < 0 && errno == EINTR) continue;
        if(got < 0) {
            ::close(fd);
            return -1;
        }
        if(got == 0) break;
        loaded += static_cast<size_t>(got);
    }
    // The missing tail is written as 0xFF. A file of kSize - 100 bytes gets 100 erased bytes at
    // offset kSize - 100.
    if(loaded < kSize) {
        std::fprintf(stderr, "netproc: %s is short (%zu bytes); extending it erased\n", path.c_str(), loaded);
        if(!write_whole(fd, bytes->data() + loaded, kSize - loaded, loaded) || ::fdatasync(fd) != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// Whether [address, address + length) lies in the area (overflow-safe).
bool in_range(uint32_t address, size_t length) {
    // Comparing address first keeps kSize - address from wrapping. address kSize with length 0
    // passes; address kSize - 4 with length 8 fails, since 8 > 4.
    return address <= kSize && length <= kSize - address;
}

} // namespace

bool set_flash_dir(const char* dir) {
    Flash& f = flash();
    std::lock_guard<std::mutex> lock(f.mutex);
    // Whatever happens next, the previous file is closed and the store starts erased. A null dir
    // leaves it in memory only.
    if(f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    f.bytes.assign(kSize, 0xFF);
    if(dir == nullptr) return true;
    const std::string path = std::string(dir) + "/" + SIM_NETPROC_FLASH_FILE;
    struct stat info;
    if(::stat(path.c_str(), &info) != 0) {
        // Only a missing file (ENOENT) is created. Any other stat error fails, leaving the store
        // erased and in memory.
        if(errno != ENOENT || !create_erased(dir, SIM_NETPROC_FLASH_FILE)) {
            std::fprintf(stderr, "netproc: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
    }
    f.fd = open_flash_file(path, &f.bytes);
    if(f.fd < 0) {
        std::fprintf(stderr, "netproc: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        f.bytes.assign(kSize, 0xFF);
        return false;
    }
    return true;
}

void reset_flash_cut() {
    Flash& f = flash();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.cut_armed = false;
}

} // namespace netproc

extern "C" {

sl_status_t sl_si91x_command_to_read_common_flash(uint32_t address, size_t length, uint8_t* output_buffer) {
    using namespace netproc;
    NETPROC_INJECTED("sl_si91x_command_to_read_common_flash");
    if(!is_up()) return SL_STATUS_NOT_INITIALIZED;
    // A zero-length read is accepted with a null buffer at any address up to kSize. Reads come
    // from the memory copy, not the file.
    if(output_buffer == nullptr && length != 0) return SL_STATUS_NULL_POINTER;
    if(!in_range(address, length)) return SL_STATUS_INVALID_RANGE;
    Flash& f = flash();
    std::lock_guard<std::mutex> lock(f.mutex);
    if(length != 0) std::memcpy(output_buffer, f.bytes.data() + address, length);
    return SL_STATUS_OK;
}

sl_status_t sl_si91x_command_to_write_common_flash(uint32_t write_address, const uint8_t* write_data,
                                                    uint16_t write_data_length, uint8_t flash_sector_erase_enable) {
    using namespace netproc;
    NETPROC_INJECTED("sl_si91x_command_to_write_common_flash");
    if(!is_up()) return SL_STATUS_NOT_INITIALIZED;
    const size_t length = write_data_length;
    // Values above SL_SI91X_COMMON_FLASH_ERASE are rejected, and every lower value means a plain
    // write.
    if(flash_sector_erase_enable > SL_SI91X_COMMON_FLASH_ERASE) return SL_STATUS_INVALID_PARAMETER;
    const bool erase = flash_sector_erase_enable == SL_SI91X_COMMON_FLASH_ERASE;
    if(!erase && write_data == nullptr && length != 0) return SL_STATUS_NULL_POINTER;
    if(!in_range(write_address, length)) return SL_STATUS_INVALID_RANGE;
    // An erase must cover whole blocks: both the address and the length must be multiples of
    // kBlock.
    if(erase && (write_address % kBlock != 0 || length % kBlock != 0)) return SL_STATUS_INVALID_PARAMETER;

    Flash& f = flash();
    std::lock_guard<std::mutex> lock(f.mutex);
    // updated starts erased: an erase stores it unchanged, so an armed cut stays armed for the
    // next write.
    std::vector<uint8_t> updated(length, 0xFF);
    if(erase) return store(f, updated.data(), write_address, length) ? SL_STATUS_OK : SL_STATUS_FAIL;
    size_t reach = length;
    const bool cut = f.cut_armed;
    // The cut is consumed by this write whether or not it shortens it, and reach becomes the
    // smaller of length and cut_after.
    if(cut) {
        f.cut_armed = false;
        if(f.cut_after < reach) reach = f.cut_after;
    }
    const uint8_t* old = f.bytes.data() + write_address;
    // ANDing with the old byte lets a write only clear bits: old 0xF0 with data 0x3C gives 0x30,
    // and 0xFF leaves a byte as it was.
    for(size_t i = 0; i < reach; i++) updated[i] = static_cast<uint8_t>(old[i] & write_data[i]);
    const bool persisted = store(f, updated.data(), write_address, reach);
    // After a cut only the first reach bytes were stored before the process ends. With cut_after 3
    // and length 10, bytes 0 to 2 land; with cut_after 0 nothing does. A cut_after of at least
    // length stores everything, then still exits.
    if(cut) {
        std::fprintf(stderr, "netproc: power cut after %zu of %zu bytes at 0x%05x\n", reach, length,
                     static_cast<unsigned>(write_address));
        ::_exit(SIM_NETPROC_POWER_CUT_EXIT_STATUS);
    }
    return persisted ? SL_STATUS_OK : SL_STATUS_FAIL;
}

void sim_netproc_flash_cut(uint32_t bytes) {
    netproc::Flash& f = netproc::flash();
    std::lock_guard<std::mutex> lock(f.mutex);
    // Arming again replaces the earlier byte count.
    f.cut_armed = true;
    f.cut_after = bytes;
}

void sim_netproc_flash_cut_cancel(void) {
    netproc::reset_flash_cut();
}

bool sim_netproc_flash_peek(uint32_t address, uint8_t* data, size_t length) {
    // Unlike the read command, peek works while the driver is down, and it refuses a null buffer
    // even for zero length.
    if(data == nullptr || !netproc::in_range(address, length)) return false;
    netproc::Flash& f = netproc::flash();
    std::lock_guard<std::mutex> lock(f.mutex);
    if(length != 0) std::memcpy(data, f.bytes.data() + address, length);
    return true;
}

} // extern "C"

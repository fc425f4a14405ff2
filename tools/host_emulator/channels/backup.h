// The key backup channel (6, both ways): the record (524 bytes, both ways)
// and the client that reads, writes and wipes the device's key area (the
// first 20 KiB of the network processor's common flash).
//
// Record (little-endian):
//   0 cmd (u32) | 4 address (u32) | 8 data_size (u32) | 12 data[512]   (524 bytes)
// cmd: Read 0, Write 1, NwpInit 2, NwpDeinit 3, UserDataWipe 4, Ask 5,
// Nack 6, Error 0xFFFFFFFF.
//
// The device answers a Read with Ask, then 40 Read records of 512 bytes in
// offset order, 10 ms apart (Nack ends the stream early: a flash failure);
// a Write with Ask or Nack; a UserDataWipe with Ask or Nack; an unknown
// command with Error. It runs one request at a time; a few more wait in its
// queue, beyond that they are refused (Nack).
//
// Threads: the records' functions are pure (any thread). BackupClient's
// calls may come from any thread but not from link callbacks; they are
// served one at a time (a second caller waits until the first is done).
#ifndef ORVEX_HOST_CHANNELS_BACKUP_H
#define ORVEX_HOST_CHANNELS_BACKUP_H

#include "host_emulator/channels/frame_port.h"
#include "host_emulator/link.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvex_host {

// ---- Records --------------------------------------------------------------------

constexpr size_t kBackupEventSize = 524;
constexpr size_t kBackupHeaderSize = 12;
constexpr size_t kBackupBlockSize = 512;
constexpr size_t kBackupAreaSize = 0x5000; // 20,480 bytes
constexpr size_t kBackupBlocks = kBackupAreaSize / kBackupBlockSize; // 40

enum class BackupCmd : uint32_t {
    Read = 0,
    Write = 1,
    NwpInit = 2,
    NwpDeinit = 3,
    UserDataWipe = 4,
    Ask = 5,
    Nack = 6,
    Error = 0xFFFFFFFFu,
};

// One decoded record. `cmd` holds any value as it came.
struct BackupEvent {
    uint32_t cmd = 0;
    uint32_t address = 0;
    uint32_t data_size = 0;
    std::vector<uint8_t> data; // all 512 bytes of the field
};

// The 524-byte record; `data` beyond 512 bytes is cut, the rest is zero.
// `data_size` is data.size() unless given.
std::vector<uint8_t> encode_backup_event(uint32_t cmd, uint32_t address, const std::vector<uint8_t>& data,
                                         std::optional<uint32_t> data_size = std::nullopt);
// Nothing, with the reason in `error`, when the size is not 524.
std::optional<BackupEvent> decode_backup_event(const uint8_t* data, size_t size, std::string* error = nullptr);
// "Read", "Write", ... "Ask", "Nack", "Error", else the number.
std::string backup_cmd_name(uint32_t cmd);

// ---- Client ---------------------------------------------------------------------

struct BackupClientOptions {
    int answer_timeout_ms = 10000; // for each awaited record
};

// The outcome of an operation: `ok`, or `error` says why (refused with
// Nack, Error, silence, a stray record, not sent).
struct BackupResult {
    bool ok = false;
    std::string error;
};

class BackupClient {
public:
    // Called after each block of a Read: blocks and bytes so far.
    using Progress = std::function<void(size_t blocks, size_t bytes)>;

    // Takes channel 6 of `link` (or the given port).
    explicit BackupClient(Link& link, BackupClientOptions options = {});
    explicit BackupClient(std::unique_ptr<FramePort> port, BackupClientOptions options = {});
    ~BackupClient(); // gives the channel back
    BackupClient(const BackupClient&) = delete;
    BackupClient& operator=(const BackupClient&) = delete;

    // The whole area (kBackupAreaSize bytes in `image`) from its 40 blocks.
    BackupResult read(std::vector<uint8_t>* image, const Progress& progress = {});
    // Writes up to 512 bytes at `address`.
    BackupResult write(uint32_t address, const std::vector<uint8_t>& data);
    // Erases the whole area.
    BackupResult wipe();
    // Writes a whole image in 40 blocks (after a wipe); `progress` as for read.
    BackupResult write_image(const std::vector<uint8_t>& image, const Progress& progress = {});
    // Any payload as it stands; collects `count` records (fewer on silence).
    std::vector<BackupEvent> request_raw(const std::vector<uint8_t>& payload, size_t count, int timeout_ms = -1);

private:
    bool send(const std::vector<uint8_t>& payload, std::string* error);
    // The next record, or nothing after the time-out.
    std::optional<BackupEvent> next(int timeout_ms);
    BackupResult expect_ask(const char* what);
    void on_frame(const Frame& frame);

    const std::unique_ptr<FramePort> port_;
    const BackupClientOptions options_;
    std::mutex turn_; // one operation at a time

    // Under mutex_.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::optional<BackupEvent>> inbox_; // nothing: a payload that was not a record
};

} // namespace orvex_host

#endif

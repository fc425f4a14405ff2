/*
 * Encodes and decodes fixed-size backup records: three little-endian 32-bit words (command,
 * address, data size) followed by one data block. `BackupClient` sends them through a `FramePort`
 * and collects the answers. Incoming frames are decoded on the port's handler into `inbox_`,
 * guarded by `mutex_` and `changed_`. Each operation clears the inbox, sends its request and reads
 * answers in order with `next()`. The operations take the `turn_` mutex, so requests and their
 * answers do not interleave. The device confirms with Ask, refuses with Nack or Error, and `read`
 * expects a stream of Read records carrying the area one block at a time.
 */
#include "host_emulator/channels/backup.h"

#include <chrono>
#include <cstring>

namespace orvex_host {

namespace {

// Little-endian: 0x12345678 is written as 78 56 34 12 at `at`..`at`+3.
void put_u32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for(size_t i = 0; i < 4; i++) bytes[at + i] = uint8_t(value >> (8 * i));
}

uint32_t get_u32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

} // namespace

std::vector<uint8_t> encode_backup_event(uint32_t cmd, uint32_t address, const std::vector<uint8_t>& data,
                                         std::optional<uint32_t> data_size) {
    std::vector<uint8_t> bytes(kBackupEventSize, 0);
    put_u32(bytes, 0, cmd);
    put_u32(bytes, 4, address);
    // The data-size word can be set apart from the bytes carried, so a record may claim a size it
    // does not hold. Without it, the word is the data length.
    put_u32(bytes, 8, data_size.value_or(uint32_t(data.size())));
    if(!data.empty()) {
        // At most one block is copied; the rest of the record stays zero.
        std::memcpy(bytes.data() + kBackupHeaderSize, data.data(), std::min(data.size(), kBackupBlockSize));
    }
    return bytes;
}

std::optional<BackupEvent> decode_backup_event(const uint8_t* data, size_t size, std::string* error) {
    // Only records of exactly `kBackupEventSize` are accepted.
    if(size != kBackupEventSize) {
        if(error != nullptr) *error = "a backup record is 524 bytes, not " + std::to_string(size);
        return std::nullopt;
    }
    BackupEvent event;
    event.cmd = get_u32(data);
    event.address = get_u32(data + 4);
    event.data_size = get_u32(data + 8);
    // The whole block area is kept, whatever `data_size` says; callers compare `data_size`
    // themselves.
    event.data.assign(data + kBackupHeaderSize, data + kBackupEventSize);
    return event;
}

std::string backup_cmd_name(uint32_t cmd) {
    switch(cmd) {
    case uint32_t(BackupCmd::Read): return "Read";
    case uint32_t(BackupCmd::Write): return "Write";
    case uint32_t(BackupCmd::NwpInit): return "NwpInit";
    case uint32_t(BackupCmd::NwpDeinit): return "NwpDeinit";
    case uint32_t(BackupCmd::UserDataWipe): return "UserDataWipe";
    case uint32_t(BackupCmd::Ask): return "Ask";
    case uint32_t(BackupCmd::Nack): return "Nack";
    case uint32_t(BackupCmd::Error): return "Error";
    // An unknown command is shown as its decimal value.
    default: return std::to_string(cmd);
    }
}

BackupClient::BackupClient(Link& link, BackupClientOptions options)
    : BackupClient(std::make_unique<LinkFramePort>(link, 6), options) {}

BackupClient::BackupClient(std::unique_ptr<FramePort> port, BackupClientOptions options)
    : port_(std::move(port)), options_(options) {
    // From here on, frames arriving at the port are decoded into `inbox_`.
    port_->set_handler([this](const Frame& frame) { on_frame(frame); });
}

BackupClient::~BackupClient() {
    // Clears the handler before the members it uses are destroyed.
    port_->set_handler({});
}

void BackupClient::on_frame(const Frame& frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An undecodable frame is still queued, as an empty optional, so it keeps its place in the
    // order of answers.
    inbox_.push_back(decode_backup_event(frame.payload.data(), frame.payload.size()));
    changed_.notify_all();
}

bool BackupClient::send(const std::vector<uint8_t>& payload, std::string* error) {
    {
        // What came before this request belongs to none of its answers.
        std::lock_guard<std::mutex> lock(mutex_);
        // Clearing before the send keeps stale records from being read as answers to this request.
        inbox_.clear();
    }
    std::string why;
    // The answer timeout also bounds how long the send may take.
    if(port_->send(payload.data(), payload.size(), options_.answer_timeout_ms, &why)) return true;
    if(error != nullptr) *error = "not sent: " + why;
    return false;
}

std::optional<BackupEvent> BackupClient::next(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if(!changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return !inbox_.empty(); })) {
        return std::nullopt;
    }
    std::optional<BackupEvent> event = std::move(inbox_.front());
    inbox_.pop_front();
    if(!event) {
        BackupEvent bad;
        // Lets callers tell a malformed frame from silence, which is an empty optional.
        bad.cmd = 0xFFFFFFFEu; // not a record
        return bad;
    }
    return event;
}

namespace {

// Why `event` (or silence) is not the `wanted` answer to `what`.
std::string unexpected(const char* what, const std::optional<BackupEvent>& event, int timeout_ms) {
    if(!event) return std::string("no answer to ") + what + " within " + std::to_string(timeout_ms) + " ms";
    if(event->cmd == uint32_t(BackupCmd::Nack)) return std::string(what) + " refused by the device (Nack)";
    if(event->cmd == uint32_t(BackupCmd::Error)) return std::string(what) + " not understood by the device (Error)";
    if(event->cmd == 0xFFFFFFFEu) return std::string("answer to ") + what + " is not a backup record";
    return std::string("unexpected answer to ") + what + ": " + backup_cmd_name(event->cmd);
}

} // namespace

BackupResult BackupClient::expect_ask(const char* what) {
    BackupResult result;
    std::optional<BackupEvent> event = next(options_.answer_timeout_ms);
    // Anything but Ask, or no answer within the timeout, becomes an error that names the request.
    if(event && event->cmd == uint32_t(BackupCmd::Ask)) {
        result.ok = true;
    } else {
        result.error = unexpected(what, event, options_.answer_timeout_ms);
    }
    return result;
}

BackupResult BackupClient::read(std::vector<uint8_t>* image, const Progress& progress) {
    std::lock_guard<std::mutex> turn(turn_);
    BackupResult result;
    image->clear();
    // The request carries no data, and the address word is 0.
    if(!send(encode_backup_event(uint32_t(BackupCmd::Read), 0, {}), &result.error)) return result;
    result = expect_ask("Read");
    if(!result.ok) return result;
    // After the Ask, each of `kBackupBlocks` records must be a Read holding a full block. The
    // image grows by one block each time, and progress gets the blocks and bytes so far.
    for(size_t block = 0; block < kBackupBlocks; block++) {
        std::optional<BackupEvent> event = next(options_.answer_timeout_ms);
        if(!event || event->cmd != uint32_t(BackupCmd::Read) || event->data_size != kBackupBlockSize) {
            result.ok = false;
            result.error = unexpected("Read", event, options_.answer_timeout_ms) + " after " +
                           std::to_string(block) + " of " + std::to_string(kBackupBlocks) + " blocks";
            // A Read with the wrong size gets its own message, which replaces the generic one.
            if(event && event->cmd == uint32_t(BackupCmd::Read)) {
                result.error = "block " + std::to_string(block + 1) + " carries " +
                               std::to_string(event->data_size) + " bytes, not 512";
            }
            return result;
        }
        image->insert(image->end(), event->data.begin(), event->data.end());
        if(progress) progress(block + 1, image->size());
    }
    return result;
}

BackupResult BackupClient::write(uint32_t address, const std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> turn(turn_);
    BackupResult result;
    // Refused before anything is sent.
    if(data.size() > kBackupBlockSize) {
        result.error = "a write carries at most 512 bytes";
        return result;
    }
    if(!send(encode_backup_event(uint32_t(BackupCmd::Write), address, data), &result.error)) return result;
    return expect_ask("Write");
}

BackupResult BackupClient::wipe() {
    std::lock_guard<std::mutex> turn(turn_);
    BackupResult result;
    if(!send(encode_backup_event(uint32_t(BackupCmd::UserDataWipe), 0, {}), &result.error)) return result;
    return expect_ask("UserDataWipe");
}

BackupResult BackupClient::write_image(const std::vector<uint8_t>& image, const Progress& progress) {
    BackupResult result;
    // Only a whole area is written, one `write` per block.
    if(image.size() != kBackupAreaSize) {
        result.error = "an image is exactly " + std::to_string(kBackupAreaSize) + " bytes, not " +
                       std::to_string(image.size());
        return result;
    }
    for(size_t block = 0; block < kBackupBlocks; block++) {
        // Block 2 goes to address 2 × `kBackupBlockSize`.
        size_t at = block * kBackupBlockSize;
        // Each `write` takes `turn_` itself, so other operations can run between two blocks of an
        // image.
        result = write(uint32_t(at), std::vector<uint8_t>(image.begin() + at, image.begin() + at + kBackupBlockSize));
        if(!result.ok) {
            // Stops at the first block that fails, and the error names that block, counted from 1.
            result.error += " at block " + std::to_string(block + 1) + " of " + std::to_string(kBackupBlocks);
            return result;
        }
        if(progress) progress(block + 1, at + kBackupBlockSize);
    }
    return result;
}

std::vector<BackupEvent> BackupClient::request_raw(const std::vector<uint8_t>& payload, size_t count,
                                                   int timeout_ms) {
    std::lock_guard<std::mutex> turn(turn_);
    std::vector<BackupEvent> events;
    if(!send(payload, nullptr)) return events;
    // A negative timeout means the client's default answer timeout.
    int wait = timeout_ms < 0 ? options_.answer_timeout_ms : timeout_ms;
    // Collects up to `count` records and stops at the first silence, so fewer may come back.
    // Malformed frames are included with the not-a-record command value.
    while(events.size() < count) {
        std::optional<BackupEvent> event = next(wait);
        if(!event) break;
        events.push_back(std::move(*event));
    }
    return events;
}

} // namespace orvex_host

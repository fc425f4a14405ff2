// The key backup server on intercom channel 6.
//
// A request goes through two hands:
//   - the intercom's receive thread (crypto_backup_server_rx) copies it and
//     owes it an answer in the order ring (or, with the queue full, owes a
//     refusal), and starts the worker when none runs; it never waits on the
//     link nor on a running request;
//   - the worker "CryptoBackup" takes the owed answers oldest first, runs
//     each request (flash work under the key-storage lock, taken for each
//     flash step and never held while sending) and sends its answers; it
//     stops when none is owed.
#include "crypto_backup/crypto_backup.h"

#include "crypto_backup_internal.h"

#include "intercom/intercom.h"
#include "netproc_flash.h"

#include "umbo_hal/umbo_hal_crypto_storage.h"

#include "umbo/core/check.h"
#include "umbo/core/kernel.h"
#include "umbo/core/log.h"
#include "umbo/core/memmgr.h"
#include "umbo/core/mutex.h"
#include "umbo/core/record.h"
#include "umbo/core/thread.h"

#include <string.h>

namespace {

constexpr const char* kWifiRecord = "wifi";
constexpr uint32_t kWorkerStackSize = 2048;

// One owed answer: a request (its heap copy, null for an empty payload) or a
// refusal.
struct Owed {
    uint8_t* request;
    uint32_t size;
    bool refused;
};

// The one server.
//
// Who touches what:
//   - intercom: set by the start-up hook.
//   - lock: set by the start-up hook; guards owed*, queued and
//     worker_running (the receive thread adds, the worker takes).
//   - buffer, buffer_size: the request being run; the worker only.
//   - flash: tests set it while no request runs; the worker reads it.
struct CryptoBackupServer {
    Intercom* intercom;
    UmboMutex* lock;
    Owed owed[CRYPTO_BACKUP_ANSWERS_MAX];
    uint32_t owed_head;
    uint32_t owed_count;
    uint32_t queued; // owed entries that are requests
    bool worker_running;
    uint8_t* buffer;
    uint32_t buffer_size;
    const CryptoBackupFlash* flash;
};

const CryptoBackupFlash driver_flash = {
    .read = sl_si91x_command_to_read_common_flash,
    .write = sl_si91x_command_to_write_common_flash,
};

CryptoBackupServer server;

void lock(void) {
    umbo_check(umbo_mutex_acquire(server.lock, UmboWaitForever) == UmboStatusOk);
}

void unlock(void) {
    umbo_check(umbo_mutex_release(server.lock) == UmboStatusOk);
}

// ---- Answers ------------------------------------------------------------------------

// Sends the whole record. Context: the worker.
void crypto_backup_server_tx(const CryptoBackupEvent* event) {
    size_t sent = intercom_tx(server.intercom, IntercomChannelCryptoBackup, event, sizeof(*event),
                              UmboWaitForever);
    umbo_check_message(sent == sizeof(*event), "Failed to send data");
}

// A bare answer: `cmd`, address and size 0, no data.
void answer(CryptoBackupEvent* response, CryptoBackupCmd cmd) {
    memset(response, 0, sizeof(*response));
    response->cmd = cmd;
    crypto_backup_server_tx(response);
}

// ---- Flash work --------------------------------------------------------------------------

void log_read_failure(sl_status_t status) {
    umbo_log_print_format(UmboLogLevelError, CRYPTO_BACKUP_TAG, "Failed to read from NWP flash: 0x%08lx",
                          static_cast<unsigned long>(status));
}

// Programs `size` bytes of `data` at `address` without ever ANDing silently:
// the bytes there are read first; identical bytes need no program; a bit
// that would have to go from 0 to 1 refuses the write; after the program
// the bytes are read back and compared. `scratch` holds `size` bytes.
// Context: the worker. Locks: key storage (held by the caller).
bool write_checked(uint32_t address, const uint8_t* data, uint32_t size, uint8_t* scratch) {
    const CryptoBackupFlash* flash = server.flash;
    sl_status_t status = flash->read(address, size, scratch);
    if(status != SL_STATUS_OK) {
        log_read_failure(status);
        return false;
    }
    if(memcmp(scratch, data, size) == 0) return true;
    for(uint32_t i = 0; i < size; i++) {
        if((data[i] & static_cast<uint8_t>(~scratch[i])) != 0) {
            umbo_log_print_format(UmboLogLevelError, CRYPTO_BACKUP_TAG,
                                  "Write refused: erased bits needed at 0x%08lx",
                                  static_cast<unsigned long>(address + i));
            return false;
        }
    }
    status = flash->write(address, data, static_cast<uint16_t>(size), SL_SI91X_COMMON_FLASH_PROGRAM);
    if(status != SL_STATUS_OK) {
        umbo_log_print_format(UmboLogLevelError, CRYPTO_BACKUP_TAG, "Failed to write to NWP flash: 0x%08lx",
                              static_cast<unsigned long>(status));
        return false;
    }
    status = flash->read(address, size, scratch);
    if(status != SL_STATUS_OK) {
        log_read_failure(status);
        return false;
    }
    for(uint32_t i = 0; i < size; i++) {
        if(scratch[i] != data[i]) {
            umbo_log_print_format(UmboLogLevelError, CRYPTO_BACKUP_TAG, "Write verify failed at 0x%08lx",
                                  static_cast<unsigned long>(address + i));
            return false;
        }
    }
    return true;
}

// ---- Commands (the worker) ----------------------------------------------------------------

void command_read(CryptoBackupEvent* response) {
    umbo_log_print_format(UmboLogLevelDebug, CRYPTO_BACKUP_TAG, "Get command received");
    answer(response, CryptoBackupCmdAsk);
    umbo_delay_ms(CRYPTO_BACKUP_READ_PACE_MS);
    int32_t blocks = 0;
    for(uint32_t offset = 0; offset < CRYPTO_BACKUP_AREA_SIZE; offset += CRYPTO_BACKUP_BLOCK_SIZE) {
        memset(response, 0, sizeof(*response));
        umbo_hal_crypto_storage_lock();
        sl_status_t status = server.flash->read(offset, CRYPTO_BACKUP_BLOCK_SIZE, response->data);
        umbo_hal_crypto_storage_unlock();
        if(status != SL_STATUS_OK) {
            log_read_failure(status);
            answer(response, CryptoBackupCmdNack);
            return;
        }
        response->cmd = CryptoBackupCmdRead;
        response->data_size = CRYPTO_BACKUP_BLOCK_SIZE;
        crypto_backup_server_tx(response);
        blocks++;
        umbo_log_print_format(UmboLogLevelTrace, CRYPTO_BACKUP_TAG, "Transmitted %d packets, %ld  bytes",
                              static_cast<int>(blocks), static_cast<long>(offset + CRYPTO_BACKUP_BLOCK_SIZE));
        umbo_delay_ms(CRYPTO_BACKUP_READ_PACE_MS);
    }
}

// `request` holds `size` bytes (at least the header).
void command_write(const uint8_t* request, uint32_t size, CryptoBackupEvent* response, uint8_t* scratch) {
    umbo_log_print_format(UmboLogLevelDebug, CRYPTO_BACKUP_TAG, "Set command received");
    uint32_t address;
    uint32_t data_size;
    memcpy(&address, request + 4, sizeof(address));
    memcpy(&data_size, request + 8, sizeof(data_size));
    const uint32_t received = size - CRYPTO_BACKUP_HEADER_SIZE;
    // Overflow-safe: address + data_size is never computed.
    if(data_size > CRYPTO_BACKUP_BLOCK_SIZE || data_size > received || address >= CRYPTO_BACKUP_AREA_SIZE ||
       data_size > CRYPTO_BACKUP_AREA_SIZE - address) {
        umbo_log_print_format(UmboLogLevelError, CRYPTO_BACKUP_TAG,
                              "Write refused: %lu bytes at 0x%08lx (%lu received)",
                              static_cast<unsigned long>(data_size), static_cast<unsigned long>(address),
                              static_cast<unsigned long>(received));
        answer(response, CryptoBackupCmdNack);
        return;
    }
    bool written = true;
    if(data_size > 0) {
        umbo_hal_crypto_storage_lock();
        written = write_checked(address, request + CRYPTO_BACKUP_HEADER_SIZE, data_size, scratch);
        umbo_hal_crypto_storage_unlock();
    }
    answer(response, written ? CryptoBackupCmdAsk : CryptoBackupCmdNack);
}

void command_wipe(CryptoBackupEvent* response) {
    umbo_log_print_format(UmboLogLevelWarn, CRYPTO_BACKUP_TAG, "User Data Wipe command received");
    umbo_hal_crypto_storage_lock();
    sl_status_t status = server.flash->write(0, nullptr, static_cast<uint16_t>(CRYPTO_BACKUP_AREA_SIZE),
                                             SL_SI91X_COMMON_FLASH_ERASE);
    umbo_hal_crypto_storage_unlock();
    if(status != SL_STATUS_OK) {
        umbo_log_print_format(UmboLogLevelError, CRYPTO_BACKUP_TAG, "Failed to wipe NWP flash: 0x%08lx",
                              static_cast<unsigned long>(status));
        answer(response, CryptoBackupCmdNack);
        return;
    }
    umbo_log_print_format(UmboLogLevelWarn, CRYPTO_BACKUP_TAG, "Wiped NWP flash");
    answer(response, CryptoBackupCmdAsk);
}

// Runs the request in `server.buffer`.
void run_request(CryptoBackupEvent* response, uint8_t* scratch) {
    const uint8_t* request = server.buffer;
    const uint32_t size = server.buffer_size;
    if(size < CRYPTO_BACKUP_HEADER_SIZE) {
        umbo_log_print_format(UmboLogLevelError, CRYPTO_BACKUP_TAG, "Request of %lu bytes refused",
                              static_cast<unsigned long>(size));
        answer(response, CryptoBackupCmdNack);
        return;
    }
    CryptoBackupCmd cmd;
    memcpy(&cmd, request, sizeof(cmd));
    umbo_log_print_format(UmboLogLevelDebug, CRYPTO_BACKUP_TAG, "Cmd: %d", static_cast<int>(cmd));
    switch(cmd) {
    case CryptoBackupCmdRead:
        command_read(response);
        break;
    case CryptoBackupCmdWrite:
        command_write(request, size, response, scratch);
        break;
    case CryptoBackupCmdNwpInit:
        umbo_log_print_format(UmboLogLevelDebug, CRYPTO_BACKUP_TAG, "NWP Init command received");
        answer(response, CryptoBackupCmdAsk);
        break;
    case CryptoBackupCmdNwpDeinit:
        umbo_log_print_format(UmboLogLevelDebug, CRYPTO_BACKUP_TAG, "NWP Deinit command received");
        answer(response, CryptoBackupCmdAsk);
        break;
    case CryptoBackupCmdUserDataWipe:
        command_wipe(response);
        break;
    default:
        umbo_log_print_format(UmboLogLevelError, CRYPTO_BACKUP_TAG, "Unknown command: %d", static_cast<int>(cmd));
        answer(response, CryptoBackupCmdError);
        break;
    }
}

// ---- The worker ---------------------------------------------------------------------------

// Takes the oldest owed answer into `*owed`; false (and the worker counts as
// stopped) when none is owed.
bool take_owed(Owed* owed) {
    lock();
    if(server.owed_count == 0) {
        server.worker_running = false;
        unlock();
        return false;
    }
    *owed = server.owed[server.owed_head];
    server.owed_head = (server.owed_head + 1) % CRYPTO_BACKUP_ANSWERS_MAX;
    server.owed_count--;
    if(!owed->refused) server.queued--;
    unlock();
    return true;
}

int32_t crypto_backup_worker(void* context) {
    (void)context;
    umbo_log_print_format(UmboLogLevelDebug, CRYPTO_BACKUP_TAG, "Start");
    umbo_record_open(kWifiRecord);
    auto* response = static_cast<CryptoBackupEvent*>(umbo_malloc(sizeof(CryptoBackupEvent)));
    auto* scratch = static_cast<uint8_t*>(umbo_malloc(CRYPTO_BACKUP_BLOCK_SIZE));
    Owed owed;
    while(take_owed(&owed)) {
        server.buffer = owed.request;
        server.buffer_size = owed.size;
        if(owed.refused) {
            umbo_log_print_format(UmboLogLevelWarn, CRYPTO_BACKUP_TAG, "Request refused: %u waiting",
                                  static_cast<unsigned>(CRYPTO_BACKUP_QUEUE_LENGTH));
            answer(response, CryptoBackupCmdNack);
        } else {
            run_request(response, scratch);
        }
        if(server.buffer != nullptr) umbo_free(server.buffer);
        server.buffer = nullptr;
        server.buffer_size = 0;
    }
    umbo_free(scratch);
    umbo_free(response);
    umbo_log_print_format(UmboLogLevelDebug, CRYPTO_BACKUP_TAG, "Stopping thread");
    umbo_record_close(kWifiRecord);
    return 0;
}

void crypto_backup_worker_state(UmboThread* thread, UmboThreadState state, void* context) {
    (void)context;
    umbo_assert(thread != nullptr);
    if(state != UmboThreadStateStopped) return;
    umbo_thread_free(thread);
    umbo_log_print_format(UmboLogLevelDebug, CRYPTO_BACKUP_TAG, "Stop");
}

// ---- The receive thread ----------------------------------------------------------------

// Owes an answer to the payload: a copy of up to one record (none for an
// empty payload) while the queue has room, a refusal beyond it. Starts the
// worker when none runs. Never waits on a request or on the link.
// Context: the intercom receive thread. Locks: the server's lock (a leaf).
void crypto_backup_server_rx(const void* data, size_t data_size, void* context) {
    // An empty payload need not point anywhere; any other must.
    umbo_check(data != nullptr || data_size == 0);
    umbo_check(context != nullptr);
    size_t size = data_size < CRYPTO_BACKUP_EVENT_SIZE ? data_size : CRYPTO_BACKUP_EVENT_SIZE;
    lock();
    if(server.owed_count == CRYPTO_BACKUP_ANSWERS_MAX) {
        unlock();
        umbo_log_print_format(UmboLogLevelWarn, CRYPTO_BACKUP_TAG, "Request dropped: %u answers owed",
                              static_cast<unsigned>(CRYPTO_BACKUP_ANSWERS_MAX));
        return;
    }
    Owed& owed = server.owed[(server.owed_head + server.owed_count) % CRYPTO_BACKUP_ANSWERS_MAX];
    owed.request = nullptr;
    owed.size = static_cast<uint32_t>(size);
    owed.refused = server.queued == CRYPTO_BACKUP_QUEUE_LENGTH;
    if(!owed.refused) {
        if(size > 0) {
            owed.request = static_cast<uint8_t*>(umbo_malloc(size));
            memcpy(owed.request, data, size);
        }
        server.queued++;
    }
    server.owed_count++;
    bool start = !server.worker_running;
    server.worker_running = true;
    unlock();
    if(!start) return;
    umbo_log_print_format(UmboLogLevelTrace, CRYPTO_BACKUP_TAG, "Starting thread");
    UmboThread* thread = umbo_thread_alloc_ex("CryptoBackup", kWorkerStackSize, crypto_backup_worker, nullptr);
    umbo_thread_set_state_callback(thread, crypto_backup_worker_state);
    umbo_thread_start(thread);
}

} // namespace

extern "C" void crypto_backup_server_init(void) {
    umbo_check_task_context();
    umbo_log_print_format(UmboLogLevelInfo, CRYPTO_BACKUP_TAG, "Server Init");
    server.lock = umbo_mutex_alloc(UmboMutexTypeNormal);
    server.owed_head = 0;
    server.owed_count = 0;
    server.queued = 0;
    server.worker_running = false;
    server.buffer = nullptr;
    server.buffer_size = 0;
    if(server.flash == nullptr) server.flash = &driver_flash;
    server.intercom = static_cast<Intercom*>(umbo_record_open(INTERCOM_RECORD));
    intercom_set_rx_callback(server.intercom, IntercomChannelCryptoBackup, crypto_backup_server_rx, &server);
}

extern "C" void crypto_backup_set_flash(const CryptoBackupFlash* flash) {
    server.flash = flash != nullptr ? flash : &driver_flash;
}

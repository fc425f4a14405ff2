// The NVM service: the start-up hook, the boolean API on the NVM3 store's
// default instance, and the store's lock hooks on the service's mutex.

#include "nvm/nvm.h"

#include "nvm3.h"

#include "umbo/core/check.h"
#include "umbo/core/log.h"
#include "umbo/core/mutex.h"
#include "umbo/core/record.h"

// The record's data; lock is the mutex the store's lock hooks below take around every store call.
struct Nvm {
    UmboMutex* lock; // created once by the start-up hook, normal mutex
};

namespace {

constexpr const char* kTag = "Nvm";
constexpr const char* kWifiRecord = "wifi";

// The one instance, published as the record's data; lock stays null until the start-up hook runs.
Nvm g_nvm{nullptr};

// Only checks the pointer: every non-null instance maps to the store's default handle.
nvm3_Handle_t* handle(Nvm* instance) {
    umbo_check(instance != nullptr);
    return nvm3_defaultHandle;
}

} // namespace

// Called by the store before each operation; a call before the start-up hook has created the mutex
// fails this check.
extern "C" void nvm3_lockBegin(void) {
    umbo_check(g_nvm.lock != nullptr);
    umbo_check(umbo_mutex_acquire(g_nvm.lock, UmboWaitForever) == UmboStatusOk);
}

extern "C" void nvm3_lockEnd(void) {
    umbo_check(g_nvm.lock != nullptr);
    umbo_check(umbo_mutex_release(g_nvm.lock) == UmboStatusOk);
}

extern "C" void nvm_on_system_start(void) {
    umbo_check_task_context();
    // Waits for the record "wifi" as the header describes; the returned pointer is not kept.
    umbo_record_open(kWifiRecord);
    // A second start-up call fails here; the mutex exists before the store opens, and the record
    // is created only after it opens, so openers of "nvm" get a usable store.
    umbo_check(g_nvm.lock == nullptr);
    g_nvm.lock = umbo_mutex_alloc(UmboMutexTypeNormal);
    umbo_check(nvm3_initDefault() == ECODE_NVM3_OK);
    umbo_record_create(NVM_RECORD, &g_nvm);
    umbo_log_print_format(UmboLogLevelInfo, kTag, "Init OK");
}

extern "C" bool nvm_exists(Nvm* instance, uint32_t key, size_t* len) {
    nvm3_Handle_t* h = handle(instance);
    uint32_t type = 0;
    size_t scratch = 0;
    // A null len is redirected to scratch so callers can ask for existence alone; the object's
    // kind written to type is dropped.
    return nvm3_getObjectInfo(h, key, &type, len != nullptr ? len : &scratch) == ECODE_NVM3_OK;
}

extern "C" bool nvm_read(Nvm* instance, uint32_t key, void* data, size_t len) {
    nvm3_Handle_t* h = handle(instance);
    umbo_check(data != nullptr);
    return nvm3_readData(h, key, data, len) == ECODE_NVM3_OK;
}

extern "C" bool nvm_read_partial(Nvm* instance, uint32_t key, void* data, size_t offset, size_t len) {
    nvm3_Handle_t* h = handle(instance);
    umbo_check(data != nullptr);
    return nvm3_readPartialData(h, key, data, offset, len) == ECODE_NVM3_OK;
}

extern "C" bool nvm_write(Nvm* instance, uint32_t key, const void* data, size_t len) {
    nvm3_Handle_t* h = handle(instance);
    umbo_check(data != nullptr);
    return nvm3_writeData(h, key, data, len) == ECODE_NVM3_OK;
}

extern "C" bool nvm_read_counter(Nvm* instance, uint32_t key, uint32_t* value) {
    nvm3_Handle_t* h = handle(instance);
    umbo_check(value != nullptr);
    return nvm3_readCounter(h, key, value) == ECODE_NVM3_OK;
}

extern "C" bool nvm_write_counter(Nvm* instance, uint32_t key, uint32_t value) {
    return nvm3_writeCounter(handle(instance), key, value) == ECODE_NVM3_OK;
}

extern "C" bool nvm_increment_counter(Nvm* instance, uint32_t key, uint32_t* value) {
    nvm3_Handle_t* h = handle(instance);
    umbo_check(value != nullptr);
    return nvm3_incrementCounter(h, key, value) == ECODE_NVM3_OK;
}

extern "C" bool nvm_delete(Nvm* instance, uint32_t key) {
    return nvm3_deleteObject(handle(instance), key) == ECODE_NVM3_OK;
}

// Clears every key, counters included, in one store call.
extern "C" bool nvm_erase_all(Nvm* instance) {
    return nvm3_eraseAll(handle(instance)) == ECODE_NVM3_OK;
}

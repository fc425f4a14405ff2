#include "umbo/core/record.h"

#include <new>

#include "umbo/core/check.h"
#include "umbo/core/event_flag.h"
#include "umbo/core/hash_map.h"
#include "umbo/core/mutex.h"

namespace {

// Bit 0 of a record's flag: the record has been created.
constexpr uint32_t kRecordCreated = 1;

struct UmboRecordData {
    UmboEventFlag* flags;
    void* data;
    size_t holders_count;
};

using RecordMap = umbo::HashMap<const char*, UmboRecordData, umbo::CStringHash, umbo::CStringEqual>;

struct UmboRecordRegistry {
    UmboMutex* mutex;
    RecordMap records;
};

// Set once by umbo_record_init before the scheduler starts; every later
// access is made by threads started after it.
UmboRecordRegistry* g_registry = nullptr;

UmboRecordRegistry* registry_lock(const char* name) {
    umbo_check(g_registry != nullptr);
    umbo_check(name != nullptr);
    umbo_check(umbo_mutex_acquire(g_registry->mutex, UmboWaitForever) == UmboStatusOk);
    return g_registry;
}

void registry_unlock(UmboRecordRegistry* registry) {
    umbo_check(umbo_mutex_release(registry->mutex) == UmboStatusOk);
}

// Under the registry mutex. Entries are never erased, so the returned
// record stays valid for the whole run.
UmboRecordData* get_or_create(UmboRecordRegistry* registry, const char* name) {
    UmboRecordData* record = registry->records.find(name);
    if(record == nullptr) {
        registry->records.insert(name, UmboRecordData{umbo_event_flag_alloc(), nullptr, 0});
        record = registry->records.find(name);
    }
    return record;
}

} // namespace

extern "C" {

void umbo_record_init(void) {
    umbo_check(g_registry == nullptr);
    UmboRecordRegistry* registry = new(malloc(sizeof(UmboRecordRegistry))) UmboRecordRegistry();
    registry->mutex = umbo_mutex_alloc(UmboMutexTypeNormal);
    g_registry = registry;
}

void umbo_record_create(const char* name, void* data) {
    UmboRecordRegistry* registry = registry_lock(name);
    UmboRecordData* record = get_or_create(registry, name);
    umbo_check(record->data == nullptr);
    record->data = data;
    umbo_event_flag_set(record->flags, kRecordCreated);
    registry_unlock(registry);
}

void* umbo_record_open(const char* name) {
    UmboRecordRegistry* registry = registry_lock(name);
    UmboRecordData* record = get_or_create(registry, name);
    record->holders_count++;
    UmboEventFlag* flags = record->flags;
    registry_unlock(registry);

    // The bit stays set, so every later opener passes at once.
    umbo_check(umbo_event_flag_wait(flags, kRecordCreated, UmboFlagWaitAny | UmboFlagNoClear,
                                    UmboWaitForever) == kRecordCreated);

    // Read under the lock: a record created with null data may still be
    // created again with data.
    registry = registry_lock(name);
    void* data = record->data;
    registry_unlock(registry);
    return data;
}

void umbo_record_close(const char* name) {
    UmboRecordRegistry* registry = registry_lock(name);
    UmboRecordData* record = registry->records.find(name);
    umbo_check(record != nullptr);
    record->holders_count--;
    registry_unlock(registry);
}

} // extern "C"

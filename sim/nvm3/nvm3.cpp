// The NVM3 object store stand-in (nvm3.h, sim_nvm3.h): the objects in
// memory, and with a state folder a journal file that holds them across a
// restart. The store takes no lock of its own: the firmware's
// nvm3_lockBegin/nvm3_lockEnd bracket every call, and a call that overlaps
// another (hooks that do not serialise) ends the process with a message.

#include "nvm3.h"
#include "sim_nvm3.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Only the address of the one instance is used: bracketed accepts a call only when its handle
// equals nvm3_defaultHandle, and the field is never read.
struct nvm3_Handle {
    int unused;
};

namespace {

constexpr uint8_t kMagic[8] = {'O', 'R', 'V', 'X', 'N', 'V', 'M', '3'};
constexpr uint32_t kVersion = 1;
constexpr size_t kFileHeader = 16;
constexpr size_t kRecordHeader = 12; // kind, 3 zero bytes, key, length
constexpr size_t kRecordTrailer = 4; // CRC-32

// The first byte of each journal record. kDelete records carry no data and remove the key when
// replayed.
enum Kind : uint8_t { kData = 1, kCounter = 2, kDelete = 3 };

// kind is only ever kData or kCounter here, because apply stores nothing for a kDelete record.
struct Object {
    Kind kind;
    std::vector<uint8_t> bytes; // a counter: its 4 bytes, little-endian
};

// Charges the header plus the data rounded up to a multiple of 4. For example, 5 bytes cost 8 + 8
// = 16, a counter costs 8 + 4 = 12, and an empty object costs 8.
uint32_t cost_of(size_t length) {
    return SIM_NVM3_OBJECT_HEADER + static_cast<uint32_t>((length + 3) / 4 * 4);
}

// The reflected CRC-32 with polynomial 0xEDB88320. The table is filled once, on the first call, by
// the static initialiser. Passing a previous result as `crc` continues a checksum across separate
// buffers.
uint32_t crc32(const uint8_t* data, size_t length, uint32_t crc = 0) {
    static uint32_t table[256];
    static bool ready = [] {
        for(uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for(int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        return true;
    }();
    (void)ready;
    // Inverting on entry and on exit gives the usual initial value and final XOR of all ones,
    // which is also what makes chaining through `crc` work.
    crc = ~crc;
    for(size_t i = 0; i < length; i++) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void put32(std::vector<uint8_t>* out, uint32_t value) {
    for(int i = 0; i < 4; i++) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t get32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
           static_cast<uint32_t>(in[3]) << 24;
}

// A record is a kind byte, three zero bytes, the key and the length (both little-endian), then the
// data, then a CRC over everything before it in the record. It takes 12 + length + 4 bytes. Only
// the bytes from `start` onwards are covered, so records can be appended to an image that already
// holds others.
void append_record(std::vector<uint8_t>* out, Kind kind, uint32_t key, const uint8_t* data, size_t length) {
    const size_t start = out->size();
    out->push_back(kind);
    out->insert(out->end(), 3, 0);
    put32(out, key);
    put32(out, static_cast<uint32_t>(length));
    if(length != 0) out->insert(out->end(), data, data + length);
    put32(out, crc32(out->data() + start, out->size() - start));
}

// Holds the 8 magic bytes, the version and a CRC of those 12 bytes, 16 bytes in all (kFileHeader).
// load compares it byte for byte, so a different version counts as an invalid header.
std::vector<uint8_t> file_header() {
    std::vector<uint8_t> header(kMagic, kMagic + sizeof(kMagic));
    put32(&header, kVersion);
    put32(&header, crc32(header.data(), header.size()));
    return header;
}

// `live` always equals the sum of cost_of over `objects`, which apply keeps up to date. `journal`
// counts record costs only, not the file header. The hook fields are atomic because tests may arm
// them from other threads.
struct Store {
    std::string dir;                     // empty: in memory
    int fd = -1;                         // the journal while open with a folder
    bool open = false;
    std::map<uint32_t, Object> objects;  // the live objects
    uint32_t live = 0;                   // their cost
    uint32_t journal = 0;                // cost of every record since the last repack
    uint32_t repacks = 0;
    // Counts the store calls in progress. It is only used to detect overlap, never as a lock.
    std::atomic<int> active{0};
    std::atomic<Ecode_t> fail_next{0};
    std::atomic<bool> cut_armed{false};
    std::atomic<uint32_t> cut_after{0};
};

// The Store is allocated on the heap and never freed, so no destructor runs on it at process exit.
Store& store() {
    static Store* instance = new Store();
    return *instance;
}

std::string store_path(const Store& s) { return s.dir + "/" + SIM_NVM3_STORE_FILE; }

// Keeps writing after short writes and retries on EINTR. An error, or a write of zero bytes,
// returns false.
bool write_fully(int fd, const uint8_t* data, size_t length, off_t offset) {
    size_t done = 0;
    while(done < length) {
        ssize_t n = ::pwrite(fd, data + done, length - done, offset + static_cast<off_t>(done));
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes `data` at `offset` and flushes it; an armed cut writes a prefix and
// ends the process.
bool write_flushed(Store& s, int fd, const std::vector<uint8_t>& data, off_t offset) {
    // The exchange disarms the hook, so exactly one write is cut. A record is cut as readily as a
    // repack image.
    if(s.cut_armed.exchange(false)) {
        // The cut is clamped to the data size. Arming 100 bytes for a 40-byte record writes all 40
        // bytes and still ends the process.
        const size_t reach = std::min<size_t>(s.cut_after.load(), data.size());
        write_fully(fd, data.data(), reach, offset);
        ::fdatasync(fd);
        std::fprintf(stderr, "nvm3: power cut after %zu of %zu bytes\n", reach, data.size());
        ::_exit(SIM_NVM3_POWER_CUT_EXIT_STATUS);
    }
    return write_fully(fd, data.data(), data.size(), offset) && ::fdatasync(fd) == 0;
}

bool fsync_dir(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if(fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Replaces the journal by one holding only the live objects (temporary
// file, flush, rename, flush of the folder). Memory only: resets the count.
bool repack(Store& s) {
    // A store without a folder has no file, so a repack only resets the journal cost to the live
    // cost.
    if(s.dir.empty()) {
        s.journal = s.live;
        s.repacks++;
        return true;
    }
    // Writes one record per live object, in ascending key order. The image contains no delete
    // records.
    std::vector<uint8_t> image = file_header();
    for(const auto& [key, object] : s.objects)
        append_record(&image, object.kind, key, object.bytes.data(), object.bytes.size());
    const std::string path = store_path(s);
    const std::string temporary = path + ".tmp";
    int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if(fd < 0) return false;
    // If the write or the rename fails, the old journal and s.fd stay as they were, and the
    // temporary file is removed.
    if(!write_flushed(s, fd, image, 0) || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    fsync_dir(s.dir);
    // After the rename, the temporary file's descriptor refers to the journal, so it becomes the
    // append descriptor.
    if(s.fd >= 0) ::close(s.fd);
    s.fd = fd;
    s.journal = s.live;
    s.repacks++;
    return true;
}

// Applies one record to the objects.
void apply(Store& s, Kind kind, uint32_t key, const uint8_t* data, size_t length) {
    // Removing any old object first keeps `live` exact when a key is replaced. For a kDelete
    // record, this removal is the whole effect.
    auto found = s.objects.find(key);
    if(found != s.objects.end()) {
        s.live -= cost_of(found->second.bytes.size());
        s.objects.erase(found);
    }
    if(kind == kDelete) return;
    s.objects.emplace(key, Object{kind, std::vector<uint8_t>(data, data + length)});
    s.live += cost_of(length);
}

// Records one change durably, then applies it. `cost` is what the record
// adds to the journal.
Ecode_t commit(Store& s, Kind kind, uint32_t key, const uint8_t* data, size_t length) {
    const uint32_t cost = cost_of(length);
    // For example, with the journal at 36860 and a 5-byte write costing 16, the total 36876
    // exceeds 36864, so a repack runs before the append.
    if(s.journal + cost > SIM_NVM3_CAPACITY) {
        // A delete is applied before the repack, so the rewritten journal leaves the object out.
        // The copy of the map restores memory if the repack fails.
        if(kind == kDelete) {
            // A deletion never needs room: repack without the object.
            auto saved = s.objects;
            const uint32_t saved_live = s.live;
            apply(s, kind, key, data, length);
            if(!repack(s)) {
                s.objects = std::move(saved);
                s.live = saved_live;
                return ECODE_NVM3_ERR_WRITE_FAILED;
            }
            return ECODE_NVM3_OK;
        }
        if(!repack(s)) return ECODE_NVM3_ERR_WRITE_FAILED;
    }
    // A store without a folder (s.fd is -1) skips the file and only updates memory. The record
    // goes at the current end of the file, found with fstat. It is flushed before apply runs, so
    // memory changes only after the record is on disk.
    if(s.fd >= 0) {
        std::vector<uint8_t> record;
        append_record(&record, kind, key, data, length);
        struct stat info;
        if(::fstat(s.fd, &info) != 0 || !write_flushed(s, s.fd, record, info.st_size))
            return ECODE_NVM3_ERR_WRITE_FAILED;
    }
    s.journal += cost;
    apply(s, kind, key, data, length);
    return ECODE_NVM3_OK;
}

// Reads the journal into the objects; a torn or corrupt tail is cut off.
// A file without a valid header is started afresh.
bool load(Store& s) {
    const std::string path = store_path(s);
    // Each step that fails returns false. nvm3_initDefault then calls close_store, which drops
    // anything applied so far.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if(fd < 0) {
        if(errno != ENOENT) return false;
        // A missing file gets a new journal containing only the header. The map is empty here
        // because close_store cleared it earlier.
        return repack(s); // a new, empty journal
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for(;;) {
        ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if(n < 0 && errno == EINTR) continue;
        if(n < 0) {
            ::close(fd);
            return false;
        }
        if(n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    const std::vector<uint8_t> header = file_header();
    // A file that is too short or has a different header is replaced by an empty journal. Its old
    // contents are lost.
    if(bytes.size() < kFileHeader || std::memcmp(bytes.data(), header.data(), kFileHeader) != 0) {
        std::fprintf(stderr, "nvm3: %s has no valid header; starting an empty store\n", path.c_str());
        ::close(fd);
        return repack(s);
    }
    size_t at = kFileHeader;
    // The loop needs a full header and trailer before it reads any field. Any failed check stops
    // replay at `at`, so only a prefix of good records is kept.
    while(bytes.size() - at >= kRecordHeader + kRecordTrailer) {
        const uint8_t* r = bytes.data() + at;
        const Kind kind = static_cast<Kind>(r[0]);
        const uint32_t key = get32(r + 4);
        const uint32_t length = get32(r + 8);
        const bool sane = (kind == kData || kind == kCounter || kind == kDelete) && r[1] == 0 && r[2] == 0 &&
                          r[3] == 0 && key <= NVM3_KEY_MAX && length <= NVM3_MAX_OBJECT_SIZE &&
                          (kind != kCounter || length == 4) && (kind != kDelete || length == 0);
        // The length is compared with the bytes left after the header and trailer. This keeps the
        // data and the CRC read inside `bytes`.
        if(!sane || bytes.size() - at - kRecordHeader - kRecordTrailer < length) break;
        const size_t body = kRecordHeader + length;
        // For example, a 5-byte data record spans 21 bytes. If its CRC does not match, the file is
        // cut back to the offset where that record starts.
        if(crc32(r, body) != get32(r + body)) break;
        apply(s, kind, key, r + kRecordHeader, length);
        s.journal += cost_of(length);
        at += body + kRecordTrailer;
    }
    // For example, a 16-byte header and one 21-byte record make 37 bytes. A cut write that added
    // 10 more bytes leaves 47, so 10 bytes are dropped at offset 37.
    if(at != bytes.size()) {
        std::fprintf(stderr, "nvm3: dropping %zu bytes of torn journal tail at offset %zu\n", bytes.size() - at, at);
        if(::ftruncate(fd, static_cast<off_t>(at)) != 0 || ::fsync(fd) != 0) {
            ::close(fd);
            return false;
        }
    }
    s.fd = fd;
    // Replayed history can exceed SIM_NVM3_CAPACITY, so the journal is compacted at open before
    // any append.
    if(s.journal > SIM_NVM3_CAPACITY) return repack(s);
    return true;
}

// The folder, the repack count and the test hooks survive this. A later nvm3_initDefault reloads
// from the same folder.
void close_store(Store& s) {
    if(s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    s.open = false;
    s.objects.clear();
    s.live = 0;
    s.journal = 0;
}

// Runs one store call between the firmware's lock hooks.
template <typename F> Ecode_t bracketed(nvm3_Handle_t* h, F body, bool needs_open = true) {
    Store& s = store();
    // The firmware's lock is taken before the overlap counter is checked. Two calls inside the
    // counter window therefore mean that nvm3_lockBegin let both through.
    nvm3_lockBegin();
    if(s.active.fetch_add(1) != 0) {
        std::fprintf(stderr, "nvm3: two store calls overlap: nvm3_lockBegin does not serialise them\n");
        std::abort();
    }
    Ecode_t result;
    // An injected code is consumed before the handle and open checks. It fails even a call with a
    // bad handle, or an nvm3_initDefault, and the store is left untouched.
    if(Ecode_t injected = s.fail_next.exchange(0); injected != 0)
        result = injected;
    else if(h != nvm3_defaultHandle)
        result = ECODE_NVM3_ERR_PARAMETER;
    else if(needs_open && !s.open)
        result = ECODE_NVM3_ERR_NOT_OPENED;
    else
        result = body(s);
    s.active.fetch_sub(1);
    nvm3_lockEnd();
    return result;
}

// The object under `key`, or a code: absent, or a key above 20 bits.
Ecode_t find(Store& s, uint32_t key, Object** object) {
    // A key above 20 bits is rejected before lookup, so it never reports KEY_NOT_FOUND.
    if(key > NVM3_KEY_MAX) return ECODE_NVM3_ERR_KEY_INVALID;
    auto found = s.objects.find(key);
    if(found == s.objects.end()) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
    *object = &found->second;
    return ECODE_NVM3_OK;
}

// Stores an object of `kind`, refusing a key that holds the other kind and
// a store that would overflow.
Ecode_t store_object(Store& s, Kind kind, uint32_t key, const uint8_t* data, size_t length) {
    if(key > NVM3_KEY_MAX) return ECODE_NVM3_ERR_KEY_INVALID;
    uint32_t old_cost = 0;
    auto found = s.objects.find(key);
    if(found != s.objects.end()) {
        if(found->second.kind != kind)
            return kind == kData ? ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA : ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER;
        old_cost = cost_of(found->second.bytes.size());
    }
    // old_cost is part of live, so the subtraction cannot wrap. For example, with live at 36860,
    // replacing a 5-byte object (cost 16) with 9 bytes (cost 20) gives exactly 36864 and passes.
    if(s.live - old_cost + cost_of(length) > SIM_NVM3_CAPACITY) return ECODE_NVM3_ERR_STORAGE_FULL;
    return commit(s, kind, key, data, length);
}

Ecode_t store_counter(Store& s, uint32_t key, uint32_t value) {
    // The little-endian layout matches get32, which readCounter and incrementCounter use to decode
    // it.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return store_object(s, kCounter, key, bytes, sizeof(bytes));
}

nvm3_Handle_t g_default_handle{};

} // namespace

extern "C" {

// Nothing in this file reads these values. Capacity and the object limit come from
// SIM_NVM3_CAPACITY and NVM3_MAX_OBJECT_SIZE.
const nvm3_Init_t nvm3_defaultInitData = {40960u, 4096u, 200u, NVM3_MAX_OBJECT_SIZE, 0u};
nvm3_Handle_t* const nvm3_defaultHandle = &g_default_handle;

Ecode_t nvm3_initDefault(void) {
    return bracketed(
        nvm3_defaultHandle,
        [](Store& s) {
            // A second open keeps the objects in memory and does not reread the journal.
            if(s.open) return ECODE_NVM3_OK;
            // Without a folder the store opens empty in memory, because close_store has already
            // cleared the map.
            if(!s.dir.empty() && !load(s)) {
                close_store(s);
                return ECODE_NVM3_ERR_WRITE_FAILED;
            }
            s.open = true;
            return ECODE_NVM3_OK;
        },
        false);
}

Ecode_t nvm3_getObjectInfo(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* type, size_t* len) {
    return bracketed(h, [&](Store& s) {
        if(type == nullptr || len == nullptr) return ECODE_NVM3_ERR_PARAMETER;
        Object* object = nullptr;
        if(Ecode_t code = find(s, key, &object); code != ECODE_NVM3_OK) return code;
        *type = object->kind == kCounter ? NVM3_OBJECTTYPE_COUNTER : NVM3_OBJECTTYPE_DATA;
        *len = object->bytes.size();
        return ECODE_NVM3_OK;
    });
}

Ecode_t nvm3_readData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t len) {
    return bracketed(h, [&](Store& s) {
        // A null buffer is allowed only for a length of 0, which succeeds only on an empty data
        // object.
        if(value == nullptr && len != 0) return ECODE_NVM3_ERR_PARAMETER;
        Object* object = nullptr;
        if(Ecode_t code = find(s, key, &object); code != ECODE_NVM3_OK) return code;
        if(object->kind != kData) return ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA;
        if(len != object->bytes.size()) return ECODE_NVM3_ERR_READ_DATA_SIZE;
        if(len != 0) std::memcpy(value, object->bytes.data(), len);
        return ECODE_NVM3_OK;
    });
}

Ecode_t nvm3_readPartialData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t ofs, size_t len) {
    return bracketed(h, [&](Store& s) {
        if(value == nullptr && len != 0) return ECODE_NVM3_ERR_PARAMETER;
        Object* object = nullptr;
        if(Ecode_t code = find(s, key, &object); code != ECODE_NVM3_OK) return code;
        if(object->kind != kData) return ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA;
        const size_t size = object->bytes.size();
        // Comparing `ofs` first keeps `size - ofs` from wrapping. For example, with size 10, ofs 8
        // and len 3, len exceeds 2 and the call fails.
        if(ofs > size || len > size - ofs) return ECODE_NVM3_ERR_READ_DATA_SIZE;
        if(len != 0) std::memcpy(value, object->bytes.data() + ofs, len);
        return ECODE_NVM3_OK;
    });
}

Ecode_t nvm3_writeData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, const void* value, size_t len) {
    return bracketed(h, [&](Store& s) {
        if(value == nullptr && len != 0) return ECODE_NVM3_ERR_PARAMETER;
        // An oversized write is refused before any key or kind check, so it reports
        // WRITE_DATA_SIZE even for an invalid key.
        if(len > NVM3_MAX_OBJECT_SIZE) return ECODE_NVM3_ERR_WRITE_DATA_SIZE;
        return store_object(s, kData, key, static_cast<const uint8_t*>(value), len);
    });
}

Ecode_t nvm3_readCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* value) {
    return bracketed(h, [&](Store& s) {
        if(value == nullptr) return ECODE_NVM3_ERR_PARAMETER;
        Object* object = nullptr;
        if(Ecode_t code = find(s, key, &object); code != ECODE_NVM3_OK) return code;
        if(object->kind != kCounter) return ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER;
        *value = get32(object->bytes.data());
        return ECODE_NVM3_OK;
    });
}

Ecode_t nvm3_writeCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t value) {
    return bracketed(h, [&](Store& s) { return store_counter(s, key, value); });
}

Ecode_t nvm3_incrementCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* newValue) {
    return bracketed(h, [&](Store& s) {
        Object* object = nullptr;
        Ecode_t code = find(s, key, &object);
        if(code != ECODE_NVM3_OK && code != ECODE_NVM3_ERR_KEY_NOT_FOUND) return code;
        if(code == ECODE_NVM3_OK && object->kind != kCounter) return ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER;
        // An absent key starts at 1, and 0xFFFFFFFF wraps to 0. The counter may still be refused
        // with STORAGE_FULL, and then newValue is left unset.
        const uint32_t value = code == ECODE_NVM3_OK ? get32(object->bytes.data()) + 1u : 1u;
        code = store_counter(s, key, value);
        if(code == ECODE_NVM3_OK && newValue != nullptr) *newValue = value;
        return code;
    });
}

Ecode_t nvm3_deleteObject(nvm3_Handle_t* h, nvm3_ObjectKey_t key) {
    return bracketed(h, [&](Store& s) {
        Object* object = nullptr;
        // Absent keys fail here, so no delete record is ever written for a key that holds nothing.
        if(Ecode_t code = find(s, key, &object); code != ECODE_NVM3_OK) return code;
        return commit(s, kDelete, key, nullptr, 0);
    });
}

Ecode_t nvm3_eraseAll(nvm3_Handle_t* h) {
    return bracketed(h, [&](Store& s) {
        // The map is cleared after the move because a moved-from map is only valid, not guaranteed
        // empty. The repack then writes a journal containing only the header, and it counts as a
        // repack.
        auto saved = std::move(s.objects);
        const uint32_t saved_live = s.live;
        s.objects.clear();
        s.live = 0;
        if(!repack(s)) {
            s.objects = std::move(saved);
            s.live = saved_live;
            return ECODE_NVM3_ERR_WRITE_FAILED;
        }
        return ECODE_NVM3_OK;
    });
}

void sim_nvm3_set_state_dir(const char* path) {
    Store& s = store();
    // Closing first means the next nvm3_initDefault loads from the new folder and not from the
    // objects held in memory.
    close_store(s);
    s.dir = path == nullptr ? std::string() : std::string(path);
}

void sim_nvm3_close(void) { close_store(store()); }

uint32_t sim_nvm3_used_bytes(void) { return store().live; }
uint32_t sim_nvm3_object_count(void) { return static_cast<uint32_t>(store().objects.size()); }
uint32_t sim_nvm3_repack_count(void) { return store().repacks; }

// Storing 0 disarms the hook, because bracketed treats 0 as no injected code.
void sim_nvm3_fail_next(Ecode_t code) { store().fail_next.store(code); }

// cut_after is stored before the flag, so a writer that sees the flag armed reads the new byte
// count.
void sim_nvm3_cut(uint32_t bytes) {
    Store& s = store();
    s.cut_after.store(bytes);
    s.cut_armed.store(true);
}

void sim_nvm3_reset_hooks(void) {
    Store& s = store();
    s.fail_next.store(0);
    s.cut_armed.store(false);
}

} // extern "C"

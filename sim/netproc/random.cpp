// The random source of the network processor: behind the driver's true
// random number call and the generator registers (netproc_random.h).

#include "netproc_internal.h"

#include <atomic>
#include <mutex>
#include <random>

namespace netproc {
namespace {

// The shared state of the random source. The mutex guards only source and context. started and
// words_read are atomics, so the start, stop and counter calls never take the lock.
struct Random {
    std::mutex mutex; // leaf
    std::random_device device;
    // When non-null, a function installed with sim_netproc_set_random_source that replaces the
    // system entropy device.
    SimNetprocRandomSource source = nullptr;
    void* context = nullptr;
    std::atomic<bool> started{false};
    std::atomic<uint32_t> words_read{0};
};

Random& random() {
    // Allocated once and never deleted, so the object stays valid for any caller until the process
    // ends.
    static Random* instance = new Random();
    return *instance;
}

} // namespace

uint32_t random_word() {
    Random& r = random();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The installed source runs while the mutex is held. A source that calls random_word,
    // reset_random or sim_netproc_set_random_source would deadlock, since std::mutex is not
    // recursive.
    if(r.source != nullptr) return r.source(r.context);
    return static_cast<uint32_t>(r.device());
}

void reset_random() {
    Random& r = random();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.source = nullptr;
    r.context = nullptr;
}

} // namespace netproc

extern "C" {

void netproc_rng_start(void) {
    netproc::random().started.store(true);
}

uint32_t netproc_rng_read(void) {
    netproc::Random& r = netproc::random();
    // A stopped generator returns 0 without drawing or counting. Only reads made while started add
    // to the count that sim_netproc_rng_words_read reports.
    if(!r.started.load()) return 0;
    r.words_read.fetch_add(1);
    return netproc::random_word();
}

void netproc_rng_stop(void) {
    netproc::random().started.store(false);
}

void sim_netproc_set_random_source(SimNetprocRandomSource source, void* context) {
    netproc::Random& r = netproc::random();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.source = source;
    r.context = context;
}

uint32_t sim_netproc_rng_words_read(void) {
    return netproc::random().words_read.load();
}

} // extern "C"

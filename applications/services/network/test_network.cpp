// The IP stack's start-up hook: the stack thread runs before the record
// "network" appears, and work posted to it runs in "LwipWorker".

#include "umbo_test.h"

#include "network/network.h"

#include "lwip/tcpip.h"

#include "umbo/core/record.h"
#include "umbo/core/semaphore.h"
#include "umbo/core/thread.h"

#include <cstring>

namespace {

// What the stack-thread callback fills in: the test reads thread_name only after acquiring done,
// which the callback releases as its last step.
struct Probe {
    UmboSemaphore* done;
    char thread_name[32];
};

void in_stack_thread(void* context) {
    auto* probe = static_cast<Probe*>(context);
    // Copies at most 31 bytes; the value-initialised buffer keeps its last byte zero, so a longer
    // name is cut short but stays terminated.
    std::strncpy(probe->thread_name, umbo_thread_get_name(umbo_thread_get_current()),
                 sizeof(probe->thread_name) - 1);
    umbo_semaphore_release(probe->done);
}

TEST(NetworkStartup, TheRecordAppearsOnceTheStackThreadRuns) {
    umbo_test::keeps_heap_objects("the IP stack and its record live for the process");
    network_on_system_start();

    // The start-up hook created the record with no data, so opening it yields null.
    Network* network = static_cast<Network*>(umbo_record_open(NETWORK_RECORD));
    EXPECT_EQ(nullptr, network);
    network_init_current_thread(network);

    Probe probe{umbo_semaphore_alloc(1, 0), {}};
    ASSERT_EQ(ERR_OK, tcpip_callback(in_stack_thread, &probe));
    // Bounded wait: a stack thread that never runs the callback fails the test instead of hanging
    // it.
    ASSERT_EQ(UmboStatusOk, umbo_semaphore_acquire(probe.done, umbo_ms_to_ticks(5000)));
    EXPECT_STREQ("LwipWorker", probe.thread_name);
    umbo_semaphore_free(probe.done);
    umbo_record_close(NETWORK_RECORD);
}

} // namespace

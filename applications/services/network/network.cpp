// The IP stack's start-up hook and the record "network".

#include "network/network.h"

#include "lwip/tcpip.h"

#include "umbo/core/check.h"
#include "umbo/core/record.h"
#include "umbo/core/semaphore.h"

namespace {

// tcpip_init's completion, in the stack thread.
void network_tcpip_ready(void* context) {
    umbo_assert(context != nullptr);
    umbo_check(umbo_semaphore_release(static_cast<UmboSemaphore*>(context)) == UmboStatusOk);
}

} // namespace

extern "C" void network_on_system_start(void) {
    umbo_check_task_context();
    UmboSemaphore* ready = umbo_semaphore_alloc(1, 0);
    tcpip_init(network_tcpip_ready, ready);
    umbo_check(umbo_semaphore_acquire(ready, UmboWaitForever) == UmboStatusOk);
    umbo_semaphore_free(ready);
    umbo_record_create(NETWORK_RECORD, nullptr);
}

extern "C" void network_init_current_thread(Network* network) {
    (void)network;
}

/*
 * Kernel-side HAL start-up, which here only logs that it is ready.
 */
#include "umbo_hal/umbo_hal_os.h"

#include "umbo/core/log.h"

extern "C" {

void umbo_hal_os_init(void) {
    umbo_log_print_format(UmboLogLevelInfo, "UmboHalOs", "Init OK");
}

} // extern "C"

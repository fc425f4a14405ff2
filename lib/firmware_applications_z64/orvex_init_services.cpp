// The start of the build's own services, from the generated tables.
#include "firmware_applications_z64/applications.h"

extern "C" void orvex_init_services(void) {
    orvex_init_services_from(ORVEX_SERVICES, ORVEX_SERVICES_COUNT, ORVEX_ON_SYSTEM_START,
                             ORVEX_ON_SYSTEM_START_COUNT);
}

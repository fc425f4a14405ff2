// The host emulator's library: everything a host program or a system test
// needs to play the host microcontroller of a simulated device.
#ifndef ORVEX_HOST_EMULATOR_H
#define ORVEX_HOST_EMULATOR_H

#include "board_client.h"
#include "clients.h"
#include "frame_codec.h"
#include "link.h"
#include "records.h"

#endif

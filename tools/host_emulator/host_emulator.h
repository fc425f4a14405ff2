// The host emulator's library: everything a host program or a system test
// needs to play the host microcontroller of a simulated device.
#ifndef ORVEX_HOST_EMULATOR_H
#define ORVEX_HOST_EMULATOR_H

#include "host_emulator/board_client.h"
#include "host_emulator/channels/backup.h"
#include "host_emulator/channels/cli.h"
#include "host_emulator/channels/ethernet.h"
#include "host_emulator/channels/frame_port.h"
#include "host_emulator/channels/input.h"
#include "host_emulator/channels/status_lights.h"
#include "host_emulator/channels/wifi.h"
#include "host_emulator/frame_codec.h"
#include "host_emulator/link.h"

#endif

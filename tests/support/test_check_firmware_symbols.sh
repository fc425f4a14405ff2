#!/bin/sh
# check-firmware-symbols fails a firmware library that calls the host's
# controls (sim_*, umbo_port_sim_*, umbo_nvic_run_as_isr) and names each call.
# Usage: test_check_firmware_symbols.sh SCRIPT PROBE.a
script="$1"
probe="$2"
output="$("$script" "$probe" 2>&1)"
status=$?
echo "$output"
[ "$status" -eq 1 ] || { echo "expected exit status 1, got $status"; exit 1; }
for symbol in sim_gpio_drive umbo_port_sim_set_tick umbo_nvic_run_as_isr; do
    echo "$output" | grep -q ": $symbol\$" || { echo "not named: $symbol"; exit 1; }
done

/* A firmware library that calls controls of the host: the symbol check must
 * name each of them (see CMakeLists.txt). Never linked into a program. */
#include <stdbool.h>
#include <stdint.h>

void sim_gpio_drive(int group, uint8_t pin, int drive);
void umbo_port_sim_set_tick(uint32_t value);
void umbo_nvic_run_as_isr(void (*function)(void* context), void* context);

void firmware_symbols_probe(void) {
    sim_gpio_drive(0, 1, 0);
    umbo_port_sim_set_tick(0);
    umbo_nvic_run_as_isr(0, 0);
}

/*
 * Colours of the status LED and the HSV to RGB conversion.
 *
 * Pure functions on values: any context (task or interrupt), no lock.
 */
#ifndef TOOLBOX_Z64_COLOR_H
#define TOOLBOX_Z64_COLOR_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

/* An RGB colour, 3 bytes; note the order on the wire and in memory: blue
 * first. */
typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
} Color;

/* Integer HSV to RGB: `h` is the hue on a circle of 256 steps (six regions
 * of 43), `s` the saturation and `v` the value, each 0..255. With `s` 0 the
 * result is grey (`v`, `v`, `v`).
 * Context: any. Locks: none. */
Color color_hsv_to_rgb(uint8_t h, uint8_t s, uint8_t v);

UMBO_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(Color) == 3, "Color is 3 bytes");
#endif

#endif /* TOOLBOX_Z64_COLOR_H */

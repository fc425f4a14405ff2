/*
 * Converts integer HSV to RGB by choosing one of six hue regions and scaling the value with
 * fixed-point factors p, q and t, each divided by 256 with a shift.
 */
#include "toolbox_z64/color.h"

extern "C" Color color_hsv_to_rgb(uint8_t h, uint8_t s, uint8_t v) {
    Color color;
    if(s == 0) {
        color.r = color.g = color.b = v;
        return color;
    }

    // Unsigned arithmetic throughout: every product fits 16 bits before the
    // shift, so `>>` is the logical shift the conversion calls for.
    const uint32_t hue = h;
    const uint32_t sat = s;
    const uint32_t val = v;
    // For h 100, region is 2 and remainder is (100 - 86) * 6 = 84; h 255 gives region 5, so no
    // region above 5 occurs.
    const uint32_t region = hue / 43u;
    const uint32_t remainder = (hue - region * 43u) * 6u;

    // p is the lowest channel; as remainder grows from 0 toward 252, q falls toward p and t rises
    // toward v.
    const uint8_t p = static_cast<uint8_t>((val * (255u - sat)) >> 8);
    const uint8_t q = static_cast<uint8_t>((val * (255u - ((sat * remainder) >> 8))) >> 8);
    const uint8_t t = static_cast<uint8_t>((val * (255u - ((sat * (255u - remainder)) >> 8))) >> 8);

    uint8_t r, g, b;
    switch(region) {
    case 0:
        r = v, g = t, b = p;
        break;
    case 1:
        r = q, g = v, b = p;
        break;
    case 2:
        r = p, g = v, b = t;
        break;
    case 3:
        r = p, g = q, b = v;
        break;
    case 4:
        r = t, g = p, b = v;
        break;
    default: // region 5: 215..255
        r = v, g = p, b = q;
        break;
    }
    color.r = r;
    color.g = g;
    color.b = b;
    return color;
}

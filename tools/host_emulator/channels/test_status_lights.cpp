/*
 * Checks the status-lights command: the preset byte comes first, then the colour bytes in the
 * reverse of Color's order, so Fade (2) with Color{255, 128, 0} gives 2, 0, 128, 255. Presets
 * parse from names or numbers, and 4 and unknown words are refused.
 */
#include "host_emulator/channels/status_lights.h"

#include <gtest/gtest.h>

namespace orvex_host {
namespace {

TEST(StatusLightsRecords, StatusLightsCommandIsPresetThenBlueGreenRed) {
    const auto command = encode_status_lights_command(StatusLightsPreset::Fade, Color{255, 128, 0});
    EXPECT_EQ(command, (std::array<uint8_t, 4>{2, 0, 128, 255}));
    EXPECT_EQ(parse_preset("rainbow"), StatusLightsPreset::RainbowGradient);
    EXPECT_EQ(parse_preset("static_color"), StatusLightsPreset::StaticColor);
    EXPECT_EQ(parse_preset("0"), StatusLightsPreset::Off);
    EXPECT_EQ(parse_preset("4"), std::nullopt);
    EXPECT_EQ(parse_preset("blink"), std::nullopt);
}

} // namespace
} // namespace orvex_host

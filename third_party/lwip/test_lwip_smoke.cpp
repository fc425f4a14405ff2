// Smoke test of the lwIP build: the library compiles with the firmware's
// configuration, links, and its IPv6 address text conversion works.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include "lwip/def.h"
#include "lwip/ip6_addr.h"

namespace {

struct ParseCase {
    const char* text;
    uint32_t words[4];  // host byte order
    const char* canonical;
};

const ParseCase kParseCases[] = {
    {"fe80::0211:22ff:fe33:4455", {0xFE800000u, 0u, 0x021122FFu, 0xFE334455u}, "FE80::211:22FF:FE33:4455"},
    {"2001:db8:0:0:1:0:0:1", {0x20010DB8u, 0u, 0x00010000u, 0x00000001u}, "2001:DB8::1:0:0:1"},
    {"FF02::1", {0xFF020000u, 0u, 0u, 1u}, "FF02::1"},
    {"::", {0u, 0u, 0u, 0u}, "::"},
};

TEST(LwipSmoke, Ip6AddressParsesAndPrintsBack) {
    for(const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.text);
        ip6_addr_t addr;
        memset(&addr, 0xA5, sizeof(addr));
        ASSERT_EQ(1, ip6addr_aton(c.text, &addr));
        for(int i = 0; i < 4; i++) {
            EXPECT_EQ(c.words[i], lwip_ntohl(addr.addr[i])) << "word " << i;
        }
        EXPECT_STREQ(c.canonical, ip6addr_ntoa(&addr));

        // The printed form parses back to the same address.
        ip6_addr_t again;
        ASSERT_EQ(1, ip6addr_aton(ip6addr_ntoa(&addr), &again));
        EXPECT_EQ(0, memcmp(addr.addr, again.addr, sizeof(addr.addr)));
    }
}

TEST(LwipSmoke, Ip6AddressRejectsMalformedText) {
    const char* const malformed[] = {
        "1:2:3",              // too few blocks
        "1:2:3:4:5:6:7:8:9",  // too many blocks
        "fe80:::1",           // three colons
    };
    for(const char* text : malformed) {
        SCOPED_TRACE(text);
        ip6_addr_t addr;
        EXPECT_EQ(0, ip6addr_aton(text, &addr));
    }
}

}  // namespace

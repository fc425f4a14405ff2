// The boot loader's security record (MBR) as the firmware reads it: the
// security record of the identity in use, read without the driver.

#include "netproc_identity.h"
#include "sim_netproc.h"
#include "sim_netproc_identity_folder.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using Record = std::array<uint8_t, NETPROC_MBR_SIZE>;

Record read_mbr() {
    Record record;
    record.fill(0xEE);
    EXPECT_EQ(netproc_mbr_read(record.data()), SL_STATUS_OK);
    return record;
}

TEST(NetprocMbr, IsTheSecurityRecordOfTheIdentityFile) {
    Record written{};
    for(size_t i = 0; i < written.size(); i++) written[i] = static_cast<uint8_t>(i * 7 + 3);
    written[343] = 0x04;
    SimNetprocIdentityFolder::Fields fields;
    fields.security_record = written;
    SimNetprocIdentityFolder folder(fields);
    ASSERT_TRUE(folder.in_use());

    // The driver is down: the record is flash the application core reads.
    EXPECT_EQ(read_mbr(), written);
    Record control{};
    sim_netproc_get_security_record(control.data());
    EXPECT_EQ(control, written);
}

TEST(NetprocMbr, FixedIdentityHasNoSecurityFeatures) {
    ASSERT_TRUE(sim_netproc_set_state_dir(nullptr));
    EXPECT_EQ(read_mbr(), Record{});
}

TEST(NetprocMbr, NullRecordIsRefused) {
    EXPECT_EQ(netproc_mbr_read(nullptr), SL_STATUS_NULL_POINTER);
}

} // namespace

// The version record: the firmware's own values, and getters that read a
// given record or, for null, the firmware's own.

#include "version/version.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

// Checks the compiled-in record against the header's constants and the host build's origin;
// build_date must be four, two and two digits joined by dashes, so the "unknown" fallback would
// fail here.
TEST(Version, FirmwareRecord) {
    const Version* own = version_get();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->magic, 0xBE40);
    EXPECT_EQ(own->major, 1);
    EXPECT_EQ(own->minor, 1);
    EXPECT_EQ(own->target, 64);
    EXPECT_STREQ(own->firmware_origin, "host-build");
    EXPECT_TRUE(std::regex_match(own->build_date, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}"))) << own->build_date;
    // Built from a checkout or from a plain copy of the sources.
    EXPECT_TRUE(std::regex_match(own->git_hash, std::regex("[0-9a-f]{7,40}|unknown"))) << own->git_hash;
    // Branch, release and repository address may fall back to "unknown", but none may be null or
    // empty.
    for(const char* text : {own->git_branch, own->version, own->git_origin}) {
        ASSERT_NE(text, nullptr);
        EXPECT_STRNE(text, "");
    }
    // The repository address must have no text ending in '@' between "://" and the next '/'.
    EXPECT_FALSE(std::regex_search(own->git_origin, std::regex("://[^/]*@"))) << "credentials in " << own->git_origin;
}

TEST(Version, GettersReadTheGivenRecordOrTheFirmwares) {
    const Version* own = version_get();
    const Version other = {0xBE40, 1, 1, "0123abcd", "feature/x", "2001-02-03", "v9.8.7", 12, true,
                           "lab", "https://example.invalid/repo.git"};
    struct Case {
        const Version* record;
        const Version* expected;
    };
    // The null case must match the firmware's own record, and the other case the record passed in;
    // EXPECT_EQ on char pointers compares addresses, so the getters must return the record's own
    // pointers.
    for(const Case& c : {Case{nullptr, own}, Case{&other, &other}}) {
        EXPECT_EQ(version_get_githash(c.record), c.expected->git_hash);
        EXPECT_EQ(version_get_gitbranch(c.record), c.expected->git_branch);
        EXPECT_EQ(version_get_builddate(c.record), c.expected->build_date);
        EXPECT_EQ(version_get_version(c.record), c.expected->version);
        EXPECT_EQ(version_get_firmware_origin(c.record), c.expected->firmware_origin);
        EXPECT_EQ(version_get_git_origin(c.record), c.expected->git_origin);
        EXPECT_EQ(version_get_target(c.record), c.expected->target);
        EXPECT_EQ(version_get_dirty_flag(c.record), c.expected->build_is_dirty);
    }
    // Pins the numbers directly: 64 from VERSION_TARGET for null, 12 from the local record.
    EXPECT_EQ(version_get_target(nullptr), 64);
    EXPECT_EQ(version_get_target(&other), 12);
    EXPECT_TRUE(version_get_dirty_flag(&other));
}

} // namespace

// Key/value output: keys joined from their parts, values formatted or taken
// as they are, the flag and context passed through.
#include "toolbox_z64/property.h"

#include "umbo/core/umbo_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One callback call as recorded: the joined key, the value and the last flag.
struct Pair {
    std::string key;
    std::string value;
    bool last;
};

// The callback; context is the vector it appends to.
void collect(const char* key, const char* value, bool last, void* context) {
    static_cast<std::vector<Pair>*>(context)->push_back(Pair{key, value, last});
}

TEST(Property, BuildsKeysAndValues) {
    std::vector<Pair> pairs;
    // The test owns both strings and frees them after the calls.
    PropertyValueContext ctx = {umbo_string_alloc(), umbo_string_alloc(), collect, '_', false, &pairs};

    // Count 3 takes three key parts, joined by '_'; -4 and 7u then fill "%d.%02u" as "-4.07".
    property_value_out(&ctx, "%d.%02u", 3, "radio", "fw", "version", -4, 7u);
    // A null format takes the argument after the key parts as the value, leaving "%d" untouched.
    property_value_out(&ctx, nullptr, 1, "model", "a text with %d left as it is");
    ctx.sep = '.';
    ctx.last = true;
    // sep and last are read on each call, so this pair gets "a.b" and last true.
    property_value_out(&ctx, "%s", 2, "a", "b", "long value beyond the inline size");
    // With zero key parts the key is empty.
    property_value_out(&ctx, "x", 0);

    umbo_string_free(ctx.key);
    umbo_string_free(ctx.value);

    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0].key, "radio_fw_version");
    EXPECT_EQ(pairs[0].value, "-4.07");
    EXPECT_FALSE(pairs[0].last);
    EXPECT_EQ(pairs[1].key, "model");
    EXPECT_EQ(pairs[1].value, "a text with %d left as it is");
    EXPECT_EQ(pairs[2].key, "a.b");
    EXPECT_EQ(pairs[2].value, "long value beyond the inline size");
    EXPECT_TRUE(pairs[2].last);
    EXPECT_EQ(pairs[3].key, "");
    EXPECT_EQ(pairs[3].value, "x");
}

} // namespace

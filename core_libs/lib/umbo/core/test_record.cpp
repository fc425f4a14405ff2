// Tests of the record registry and the publish/subscribe hub. They run in an
// Umbo thread on a started kernel; the registry lives for the whole process,
// so every test uses record names of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "umbo/core/kernel.h"
#include "umbo/core/pubsub.h"
#include "umbo/core/record.h"
#include "umbo/core/thread.h"
#include "umbo_test.h"

namespace {

struct Opener {
    std::string name; // a copy: lookup must go by content, not by pointer
    std::atomic<bool> returned{false};
    void* data = nullptr;
    UmboThread* thread = nullptr;

    static int32_t run(void* context) {
        Opener* self = static_cast<Opener*>(context);
        self->data = umbo_record_open(self->name.c_str());
        self->returned = true;
        return 0;
    }

    void start(const char* record_name) {
        name = record_name;
        thread = umbo_thread_alloc_ex("RecordOpener", 2048, run, this);
        umbo_thread_start(thread);
    }

    void join() {
        umbo_thread_join(thread);
        umbo_thread_free(thread);
    }
};

// Openers that arrive before the creator wait for it; one create releases all
// of them with the published pointer, null included, and later opens pass at
// once.
TEST(UmboRecordTest, CreateReleasesEveryWaitingOpener) {
    umbo_test::keeps_heap_objects("the registry keeps every record for the process");
    static int payload;
    struct Case {
        const char* name;
        void* data;
    };
    const Case cases[] = {{"record_test_with_data", &payload}, {"record_test_null_data", nullptr}};
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opener openers[2];
        for(Opener& opener : openers) opener.start(c.name);
        umbo_delay_ms(50);
        for(Opener& opener : openers) EXPECT_FALSE(opener.returned);

        umbo_record_create(c.name, c.data);
        for(Opener& opener : openers) {
            opener.join();
            EXPECT_TRUE(opener.returned);
            EXPECT_EQ(opener.data, c.data);
        }

        EXPECT_EQ(umbo_record_open(c.name), c.data);
        for(int i = 0; i < 3; i++) umbo_record_close(c.name);
    }
}

TEST(UmboRecordTest, OpenAfterCreatePassesAtOnce) {
    umbo_test::keeps_heap_objects("the registry keeps every record for the process");
    static int payload;
    umbo_record_create("record_test_created_first", &payload);
    EXPECT_EQ(umbo_record_open("record_test_created_first"), &payload);
    umbo_record_close("record_test_created_first");
}

TEST(UmboRecordDeathTest, SecondCreateWithDataCrashes) {
    umbo_test::keeps_heap_objects("the registry keeps every record for the process");
    static int first, second;
    umbo_record_create("record_test_twice", &first);
    EXPECT_EXIT(umbo_record_create("record_test_twice", &second), testing::ExitedWithCode(70),
                "umbo_check failed");
}

TEST(UmboRecordDeathTest, CloseOfUnknownNameCrashes) {
    EXPECT_EXIT(umbo_record_close("record_test_never_seen"), testing::ExitedWithCode(70),
                "umbo_check failed");
}

TEST(UmboRecordDeathTest, NullNameCrashes) {
    EXPECT_EXIT(umbo_record_open(nullptr), testing::ExitedWithCode(70), "umbo_check failed");
}

struct Call {
    const void* message;
    void* context;
};

void record_call(const void* message, void* context) {
    static_cast<std::vector<Call>*>(context)->push_back({message, context});
}

void record_call_other(const void* message, void* context) {
    static_cast<std::vector<Call>*>(context)->push_back({message, nullptr});
}

// With A subscribed before B, a publish calls B first, then A, each with the
// message and its own context, in the publisher's thread.
TEST(UmboPubSubTest, PublishCallsNewestSubscriptionFirst) {
    umbo_test::keeps_heap_objects("a hub and its subscriptions live for the process (there is no free)");
    UmboPubSub* hub = umbo_pubsub_alloc();
    std::vector<Call> calls;
    int message;
    UmboPubSubSubscription* a = umbo_pubsub_subscribe(hub, record_call, &calls);
    UmboPubSubSubscription* b = umbo_pubsub_subscribe(hub, record_call_other, &calls);
    EXPECT_NE(a, b);

    umbo_pubsub_publish(hub, &message);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].message, &message);
    EXPECT_EQ(calls[0].context, nullptr); // B
    EXPECT_EQ(calls[1].message, &message);
    EXPECT_EQ(calls[1].context, &calls); // A

    umbo_pubsub_publish(hub, nullptr);
    EXPECT_EQ(calls.size(), 4u);
}

TEST(UmboPubSubDeathTest, NullHubOrCallbackCrashes) {
    umbo_test::keeps_heap_objects("a hub and its subscriptions live for the process (there is no free)");
    UmboPubSub* hub = umbo_pubsub_alloc();
    EXPECT_EXIT(umbo_pubsub_subscribe(hub, nullptr, nullptr), testing::ExitedWithCode(70),
                "umbo_check failed");
    EXPECT_EXIT(umbo_pubsub_subscribe(nullptr, record_call, nullptr), testing::ExitedWithCode(70),
                "umbo_check failed");
    EXPECT_EXIT(umbo_pubsub_publish(nullptr, nullptr), testing::ExitedWithCode(70),
                "umbo_check failed");
}

// A callback runs with the hub's plain mutex held: taking it again from the
// same thread would hang the publisher for good, so it is a crash that says
// what happened.
void subscribe_to_own_hub(const void*, void* context) {
    umbo_pubsub_subscribe(static_cast<UmboPubSub*>(context), record_call, nullptr);
}

void publish_on_own_hub(const void*, void* context) {
    umbo_pubsub_publish(static_cast<UmboPubSub*>(context), nullptr);
}

TEST(UmboPubSubDeathTest, ACallbackThatUsesItsOwnHubCrashesWithAClearText) {
    umbo_test::keeps_heap_objects("a hub and its subscriptions live for the process (there is no free)");
    struct Case {
        UmboPubSubCallback callback;
        const char* text;
    };
    const Case cases[] = {
        {subscribe_to_own_hub, "\\[TestRunner\\] PubSub: subscribe from a callback of the same hub"},
        {publish_on_own_hub, "\\[TestRunner\\] PubSub: publish from a callback of the same hub"},
    };
    for(const Case& c : cases) {
        UmboPubSub* hub = umbo_pubsub_alloc();
        umbo_pubsub_subscribe(hub, c.callback, hub);
        EXPECT_EXIT(umbo_pubsub_publish(hub, nullptr), testing::ExitedWithCode(70), c.text);
    }
}

} // namespace

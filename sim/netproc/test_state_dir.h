// Test support of the stand-in's tests: a fresh temporary state folder,
// removed with its content afterwards (test thread only).
#ifndef SIM_NETPROC_TEST_STATE_DIR_H
#define SIM_NETPROC_TEST_STATE_DIR_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class TestStateDir {
public:
    TestStateDir() {
        char pattern[] = "/tmp/netproc_test_XXXXXX";
        char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path_ = made != nullptr ? made : "";
    }
    ~TestStateDir() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    TestStateDir(const TestStateDir&) = delete;
    TestStateDir& operator=(const TestStateDir&) = delete;

    const std::string& path() const {
        return path_;
    }
    // A file of the folder.
    std::string file(const std::string& name) const {
        return path_ + "/" + name;
    }

private:
    std::string path_;
};

#endif

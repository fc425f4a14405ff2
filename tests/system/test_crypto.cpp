// The command "crypto" end to end: a command-line session over the host link
// writes, lists and reads key records, and the certificate signing requests
// that `crypto gen_csr` stores are checked with the openssl tool.
#include "linked_device.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace orvex_system {
namespace {

// The output of a shell command line (standard error joined) and its exit status.
struct Shell {
    std::string output;
    int status = -1;
};

Shell shell(const std::string& command) {
    Shell result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if(pipe == nullptr) return result;
    char buffer[512];
    size_t n;
    while((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The data bytes of a `crypto read` report: the lines after "key_data:",
// each "%08lx: " then "%02x " per byte.
std::vector<uint8_t> key_data_of(const std::string& report) {
    std::vector<uint8_t> bytes;
    const size_t start = report.find("key_data:\r\n");
    if(start == std::string::npos) return bytes;
    std::istringstream lines(report.substr(start + 11));
    for(std::string line; std::getline(lines, line, '\n');) {
        if(!line.empty() && line.back() == '\r') line.pop_back();
        // The bytes end where a line is no longer "%08lx: ..." (an empty
        // line, or the status report after a last partial line).
        if(line.size() < 10 || line[8] != ':' || line.find_first_not_of("0123456789abcdef") != 8) break;
        std::istringstream words(line.substr(line.find(':') + 1));
        for(std::string word; words >> word;) bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    }
    return bytes;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << path;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class CryptoCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        device_ = std::make_unique<LinkedDevice>();
        ASSERT_TRUE(device_->attach_and_link());
        cli_ = std::make_unique<CliSession>(*device_);
        ASSERT_TRUE(cli_->open());
    }

    // The command's output: what follows the echoed line, up to the prompt.
    std::string crypto(const std::string& args) {
        const std::string line = "crypto " + args;
        std::string output = cli_->run(line);
        const size_t echo = output.find(line + "\r\n");
        if(echo != std::string::npos) output.erase(0, echo + line.size() + 2);
        return output;
    }

    std::unique_ptr<LinkedDevice> device_;
    std::unique_ptr<CliSession> cli_;
};

TEST_F(CryptoCommandTest, HexIdWithALeadingZeroIsListedAsWritten) {
    EXPECT_EQ(crypto("write 1 0 0B12 0 1 AA").rfind("Key 1:0:B12 write SUCCESS\r\nRET: 0\r\n", 0), 0u)
        << device_->diagnostics();
    const std::string list = crypto("list 1");
    EXPECT_EQ(list.rfind("\t<part>\t<type>\t<id>\r\nkey:\t1\t0\t0x00000B12\r\nRET: 0\r\n", 0), 0u)
        << ::testing::PrintToString(list) << device_->diagnostics();
    const std::string refused = crypto("list 256");
    EXPECT_EQ(refused.rfind("crypto list: illegal option -- 256\r\n"
                            "usage: crypto list <partition> 0-partition_main, 1-partition_user\r\nRET: 1\r\n",
                            0),
              0u)
        << ::testing::PrintToString(refused)
        << device_->diagnostics();
}

TEST_F(CryptoCommandTest, GeneratedRequestsVerifyAndCarryTheStoredPublicKey) {
    const struct {
        const char* id;
        const char* subject; // as given; empty: the default one
        const char* openssl_subject;
    } cases[] = {
        {"C1", "CN=Desk Unit 7, O=Orvex, C=DE", "CN = Desk Unit 7, O = Orvex, C = DE"},
        {"C2", "", "CN = Default Subject, O = Default Org, C = Default Country"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string generated = crypto(std::string("gen_csr 0 ") + c.id + " 0 " + c.subject);
        ASSERT_NE(generated.find("Generated CSR successfully\r\n"), std::string::npos)
            << ::testing::PrintToString(generated) << device_->diagnostics();
        ASSERT_NE(generated.find("write SUCCESS\r\nRET: 0\r\n"), std::string::npos) << generated;

        const std::string csr_report = crypto(std::string("read 0 11 ") + c.id);
        const std::string key_report = crypto(std::string("read 0 10 ") + c.id);
        ASSERT_NE(csr_report.find("read SUCCESS\r\nRET: 0\r\n"), std::string::npos) << csr_report;
        ASSERT_NE(key_report.find("read SUCCESS\r\nRET: 0\r\n"), std::string::npos) << key_report;
        const std::vector<uint8_t> der = key_data_of(csr_report);
        const std::vector<uint8_t> public_key = key_data_of(key_report);
        ASSERT_EQ(public_key.size(), 65u);
        ASSERT_EQ(public_key[0], 0x04); // uncompressed point

        const std::string csr_path = device_->dir() + "/" + c.id + ".csr";
        write_file(csr_path, der);
        const Shell verified =
            shell("openssl req -inform DER -in " + csr_path + " -verify -noout -subject -nameopt oneline,-esc_msb");
        EXPECT_EQ(verified.status, 0) << verified.output;
        EXPECT_NE(verified.output.find("verify OK"), std::string::npos) << verified.output;
        EXPECT_NE(verified.output.find(std::string("subject=") + c.openssl_subject + "\n"), std::string::npos)
            << verified.output;

        // The request's SubjectPublicKeyInfo ends with the point.
        const std::string spki_path = device_->dir() + "/" + c.id + ".spki";
        const Shell extracted = shell("openssl req -inform DER -in " + csr_path +
                                      " -noout -pubkey | openssl pkey -pubin -outform DER -out " + spki_path);
        ASSERT_EQ(extracted.status, 0) << extracted.output;
        const std::vector<uint8_t> spki = read_file(spki_path);
        ASSERT_GE(spki.size(), public_key.size());
        EXPECT_EQ(std::vector<uint8_t>(spki.end() - 65, spki.end()), public_key);
    }
}

} // namespace
} // namespace orvex_system

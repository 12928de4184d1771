// TLS with a certificate the test makes and a password stored as a crypt
// hash: the right password is let in, a wrong one or none gets 401, and a
// client that speaks plain HTTP to the TLS port breaks nothing.
#include <filesystem>

#include <gtest/gtest.h>

#include "status_http/status_core.h"
#include "support/subprocess.h"

namespace {

TEST(StatusTls, RightPasswordIsServedWrongOneIsRefused) {
    const std::string folder = std::filesystem::temp_directory_path() / ("status-tls-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string certificate = folder + "/c.pem";
    const std::string key = folder + "/k.pem";
    const ProcessResult made =
        RunProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", certificate});
    ASSERT_EQ(made.status, 0) << made.err;
    ProcessOptions hashing;
    hashing.input = "s3cret\n";
    const ProcessResult hashed = RunProcess({"openssl", "passwd", "-6", "-stdin"}, hashing);
    ASSERT_EQ(hashed.status, 0) << hashed.err;
    std::string hash = hashed.out;
    while (!hash.empty() && hash.back() == '\n') hash.pop_back();

    StatusCore core("port = @PORT@\ntls_certificate = " + certificate + "\ntls_key = " + key +
                        "\nuser = operator\npassword_hash = " + hash + "\n",
                    {{"status_traffic", "traffic.so"}});
    ASSERT_TRUE(core.Start("traffic.so")) << core.Error();
    const std::string url = "https://127.0.0.1:" + std::to_string(core.port());

    struct Attempt {
        std::vector<std::string> credentials;
        int status;
    };
    const Attempt attempts[] = {
        {{"-u", "operator:s3cret"}, 200},
        {{"-u", "operator:wrong"}, 401},
        {{"-u", "intruder:s3cret"}, 401},
        {{}, 401},
    };
    for (const Attempt& attempt : attempts) {
        std::vector<std::string> arguments = {"--cacert", certificate};
        arguments.insert(arguments.end(), attempt.credentials.begin(), attempt.credentials.end());
        const HttpReply reply = core.Fetch(url + "/metrics", arguments);
        EXPECT_EQ(reply.status, attempt.status) << (attempt.credentials.empty() ? "none" : attempt.credentials[1]);
        if (attempt.status == 401) {
            EXPECT_NE(reply.headers.find("WWW-Authenticate: Basic"), std::string::npos) << reply.headers;
            EXPECT_EQ(reply.body.find("zizuvavizav_"), std::string::npos);
        }
    }
    // Plain HTTP on the TLS port gets no page; the server goes on.
    EXPECT_NE(core.Fetch("/metrics", {"-u", "operator:s3cret"}).status, 200);
    EXPECT_EQ(core.Fetch(url + "/", {"--cacert", certificate, "-u", "operator:s3cret"}).status, 200);
    EXPECT_EQ(core.Stop(), 0) << core.Error();
    // Neither the password nor its hash reaches the log.
    EXPECT_EQ(core.Error().find("s3cret"), std::string::npos);
    EXPECT_EQ(core.Error().find(hash), std::string::npos);
    std::filesystem::remove_all(folder);
}

}  // namespace

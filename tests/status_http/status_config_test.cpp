// A configuration the plugin cannot honour rejects it at Load with one
// error line naming the file, the line and the key; the core runs on with
// its other plugins, and nothing listens.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "status_http/status_core.h"
#include "support/wait.h"

namespace {

struct BadConfig {
    const char* name;
    const char* text;
    int line;
    const char* key;      // "" when the line is no key = value at all
    const char* because;  // part of the reason given
    const char* secret;   // must not appear in the log; "" for none
};

const char kHash[] =
    "$6$saltsalt$qFmFH.bQmmtXzyBY0s9v7Oicd2z4XSIecDzlB5KiA2/jctKu9YterLp8wwnSq.qc.eoxqOmSuNp2xS0ktL3nh/";

const BadConfig kBadConfigs[] = {
    {"UnknownKey", "port = @PORT@\ncolour = blue\n", 2, "colour", "unknown key", ""},
    {"PortOutOfRange", "# a comment\n\nport = 99999\n", 3, "port", "no port", ""},
    {"PortNotANumber", "port = 80a\n", 1, "port", "no port", ""},
    {"BadAddress", "port = @PORT@\nlisten_address = 300.1.2.3\n", 2, "listen_address", "no IPv4 or IPv6", ""},
    {"NoEqualsSign", "port = @PORT@\nthis line has no equals sign\n", 2, "", "malformed line", ""},
    {"Section", "[server]\nport = @PORT@\n", 2, "port", "sections are not used", ""},
    {"KeyTwice", "port = @PORT@\nport = @PORT@\n", 2, "port", "set twice", ""},
    {"WildcardWithoutTlsOrPassword", "port = @PORT@\nlisten_address = 0.0.0.0\n", 2, "listen_address",
     "missing: tls_certificate, tls_key, user, password_hash", ""},
    {"Ipv6WildcardWithPasswordButNoTls",
     "port = @PORT@\nlisten_address = ::\nuser = op\npassword_hash = "
     "$6$saltsalt$qFmFH.bQmmtXzyBY0s9v7Oicd2z4XSIecDzlB5K"
     "iA2/jctKu9YterLp8wwnSq.qc.eoxqOmSuNp2xS0ktL3nh/\n",
     2, "listen_address", "missing: tls_certificate, tls_key", kHash},
    {"PlainPasswordForHash", "port = @PORT@\nuser = op\npassword_hash = hunter2secret\n", 3, "password_hash",
     "not a crypt(3) hash", "hunter2secret"},
    {"UserWithoutHash", "port = @PORT@\nuser = op\n", 2, "user", "go together", ""},
    {"RequestLimitTooSmall", "request_limit_bytes = 10\nport = @PORT@\n", 1, "request_limit_bytes", "4096", ""},
    {"TimeoutZero", "port = @PORT@\nclient_timeout_seconds = 0\n", 2, "client_timeout_seconds", "1 to 3600", ""},
    {"UnreadableCertificate", "port = @PORT@\ntls_certificate = /nonexistent/c.pem\ntls_key = /nonexistent/k.pem\n", 2,
     "tls_certificate", "cannot read", ""},
};

void PrintTo(const BadConfig& bad, std::ostream* out) { *out << bad.name; }

class StatusConfig : public ::testing::TestWithParam<BadConfig> {};

TEST_P(StatusConfig, RefusesLoadWithOneLineNamingFileLineAndKey) {
    const BadConfig& bad = GetParam();
    StatusCore core(bad.text, {{"status_traffic", "traffic.so"}});
    ASSERT_TRUE(core.Start("traffic.so", false)) << core.Error();
    EXPECT_EQ(core.ListeningAddresses(), std::vector<std::string>{});
    // The other plugin ran and the status plugin is not among the opened.
    const std::string document = core.DocumentSeenBy("traffic.so");
    EXPECT_NE(document.find("Filename=\"traffic.so\""), std::string::npos) << document;
    EXPECT_EQ(document.find("status_http.so"), std::string::npos) << document;
    EXPECT_EQ(core.Stop(), 0);

    const std::string log = core.Error();
    std::string want = "status_http: " + core.configPath() + ":" + std::to_string(bad.line) + ": ";
    if (bad.key[0] != '\0') want += std::string("key '") + bad.key + "': ";
    std::istringstream lines(log);
    std::string line;
    int matching = 0;
    while (std::getline(lines, line)) {
        if (line.find(want) == std::string::npos) continue;
        ++matching;
        EXPECT_NE(line.find(bad.because), std::string::npos) << line;
    }
    EXPECT_EQ(matching, 1) << "wanted one line with \"" << want << "\" in:\n" << log;
    if (bad.secret[0] != '\0') {
        EXPECT_EQ(log.find(bad.secret), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusConfig, ::testing::ValuesIn(kBadConfigs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatusConfigFile, MissingFileMeansLoopbackDefaults) {
    // No file at the configured path: the plugin loads with the defaults
    // (it cannot be asked on which port without the file, so the test reads
    // the document: the plugin was loaded and opened with OpenCode 0 or an
    // open error if the default port is taken here).
    StatusCore core("", {{"status_traffic", "traffic.so"}});
    std::remove(core.configPath().c_str());
    ASSERT_TRUE(core.Start("traffic.so", false)) << core.Error();
    EXPECT_NE(core.DocumentSeenBy("traffic.so").find("Filename=\"status_http.so\""), std::string::npos);
    EXPECT_EQ(core.Stop(), 0);
    EXPECT_EQ(core.Error().find("status_http: " + core.configPath()), std::string::npos) << core.Error();
}

TEST(StatusConfigFile, CertificateTheLibraryRefusesFailsOpenWithAReason) {
    // The files are read at Load; whether they hold a usable certificate
    // and key only the TLS library can tell, when the server starts in Open.
    StatusCore core("", {{"status_traffic", "traffic.so"}});
    const std::string certificate = core.root() + "/c.pem";
    const std::string key = core.root() + "/k.pem";
    std::ofstream(certificate) << "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
    std::ofstream(key) << "-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n";
    std::ofstream(core.configPath()) << "port = " << core.port() << "\ntls_certificate = " << certificate
                                     << "\ntls_key = " << key << "\n";
    ASSERT_TRUE(core.Start("traffic.so", false)) << core.Error();
    EXPECT_NE(core.DocumentSeenBy("traffic.so").find(R"(Filename="status_http.so" Opened="1" OpenCode="-1")"),
              std::string::npos)
        << core.DocumentSeenBy("traffic.so");
    EXPECT_EQ(core.ListeningAddresses(), std::vector<std::string>{});
    EXPECT_EQ(core.Stop(), 0) << core.Error();
    EXPECT_NE(core.Error().find("status_http: cannot listen on 127.0.0.1 port " + std::to_string(core.port())),
              std::string::npos)
        << core.Error();
}

struct ListenCase {
    const char* name;
    const char* address;
    const char* host;  // in a URL
};

void PrintTo(const ListenCase& listen, std::ostream* out) { *out << listen.name; }

const ListenCase kListenCases[] = {
    {"OtherLoopbackV4", "127.0.0.2", "127.0.0.2"},
    {"LoopbackV6", "::1", "[::1]"},
};

class StatusListen : public ::testing::TestWithParam<ListenCase> {};

TEST_P(StatusListen, ServesOnTheConfiguredLoopbackAddressOnly) {
    const ListenCase& listen = GetParam();
    StatusCore core(std::string("port = @PORT@\nlisten_address = ") + listen.address + "\n",
                    {{"status_traffic", "traffic.so"}});
    ASSERT_TRUE(core.Start("traffic.so", false)) << core.Error();
    const std::string url = std::string("http://") + listen.host + ":" + std::to_string(core.port()) + "/metrics";
    EXPECT_TRUE(WaitUntil([&] { return core.Fetch(url).status == 200; }, std::chrono::seconds(20))) << core.Error();
    EXPECT_EQ(core.ListeningAddresses(), std::vector<std::string>{listen.address});  // and nowhere else
    EXPECT_EQ(core.Stop(), 0) << core.Error();
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusListen, ::testing::ValuesIn(kListenCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// A configuration the bridge cannot use refuses the plugin with one log
// line that names the file, the line and the key, and a LoadError that line
// explains; the core and its other plugins run on.
#include <gtest/gtest.h>

#include <ostream>

#include <fstream>
#include <sstream>

#include "support/mqtt_site.h"
#include "support/wait.h"

namespace {

// Feeds a core one unusable bridge configuration at a time and checks the error output it leaves
// behind. A row gives the text to write, the place the message must point to and the LoadError
// code; the parameterised test starts a site on it, stops it and picks out the lines tagged by the
// bridge. There must be exactly one, while a zero exit status and a close line show that the core
// outlived the refusal. The last test goes the other way, with the shipped configuration: a broker
// attempt, counters at the end and no LoadError.
struct BadConfig {
    const char* name;
    const char* text;   // nullptr: no file at all
    const char* where;  // after "<file>", e.g. ":3: [bridge] qos"
    int code;
};

// Named in test listings by its name alone, the same in every run.
void PrintTo(const BadConfig& item, std::ostream* out) { *out << item.name; }

class BridgeBadConfig : public ::testing::TestWithParam<BadConfig> {};

TEST_P(BridgeBadConfig, RefusesTheBridgeWithOneLineAndRunsTheRest) {
    const BadConfig& bad = GetParam();
    // A std::string cannot be built from a null pointer, so the missing-file row passes an empty
    // text here and is told apart by the argument to Start.
    MqttSite site(bad.text != nullptr ? bad.text : "");
    ASSERT_TRUE(site.Start(bad.text != nullptr));  // the probe opened: the core runs
    // Stop comes before the log is read, so the count of bridge lines below covers the whole run,
    // shutdown included.
    const int status = site.Stop();
    const std::string err = site.core().Err();
    EXPECT_EQ(status, 0) << err;

    std::vector<std::string> bridgeLines;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.find("mqtt_bridge:") != std::string::npos) bridgeLines.push_back(line);
    // Must be an ASSERT: the checks below index the first line, which an empty vector does not
    // have.
    ASSERT_EQ(bridgeLines.size(), 1u) << err;
    const std::string expected = site.configPath() + bad.where;
    EXPECT_NE(bridgeLines[0].find(expected), std::string::npos) << bridgeLines[0] << "\nexpected: " << expected;
    // The bracket before the number and the colon after it make the match exact, so an expected
    // code 1 is not satisfied by a 10 or a 21.
    EXPECT_NE(bridgeLines[0].find("(LoadError " + std::to_string(bad.code) + ": "), std::string::npos)
        << bridgeLines[0];
    // Refused: never opened, so it never closed and counted.
    EXPECT_EQ(err.find("mqtt_bridge: counters"), std::string::npos) << err;
    EXPECT_FALSE(site.LinesWith({"close"}).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeBadConfig,
    ::testing::Values(
        BadConfig{"MissingFile", nullptr, ": cannot open: No such file or directory", 1},
        BadConfig{"NotIni", "[broker]\nhost = h\nthis line has no equals sign\n", ":3: expected [section]", 2},
        BadConfig{"UnclosedSection", "[broker\nhost = h\n", ":1: expected [section]", 2},
        BadConfig{"UnknownKey", "[broker]\nhost = h\n[bridge]\ncolour = red\n", ":4: [bridge] colour: unknown key", 3},
        BadConfig{"UnknownSection", "[broker]\nhost = h\n[camera]\nx = 1\n", ":4: [camera]: unknown section", 3},
        BadConfig{"PasswordInTheClear", "[broker]\nhost = h\nusername = u\npassword = secret\n",
                  ":4: [broker] password: not offered", 3},
        BadConfig{"PortZero", "[broker]\nhost = h\nport = 0\n", ":3: [broker] port: expected a port", 4},
        BadConfig{"HostPortTooLarge", "[broker]\nhost = h:70000\n", ":2: [broker] host: expected host", 4},
        BadConfig{"QosTwo", "[broker]\nhost = h\n[bridge]\nqos = 2\n", ":4: [bridge] qos: expected 0 or 1", 4},
        BadConfig{"ServerWithSpace", "[broker]\nhost = h\n[bridge]\nserver = site one\n", ":4: [bridge] server", 4},
        BadConfig{"OutboundWithoutMask", "[broker]\nhost = h\n[bridge]\noutbound = 0-7\n",
                  ":4: [bridge] outbound: expected classes:mask", 4},
        BadConfig{"OutboundClassNine", "[broker]\nhost = h\n[bridge]\noutbound = 9:0xff\n", ":4: [bridge] outbound", 4},
        BadConfig{"RemapOutsideMask", "[broker]\nhost = h\n[bridge]\nremap = b 0x05000001/0xff000000\n",
                  ":4: [bridge] remap", 4},
        BadConfig{"NegativeLimit", "[broker]\nhost = h\n[bridge]\nmax_payload = -1\n", ":4: [bridge] max_payload", 4},
        BadConfig{"ZeroTimeout", "[broker]\nhost = h\n[bridge]\nrequest_timeout = 0\n", ":4: [bridge] request_timeout",
                  4},
        BadConfig{"VerifyMaybe", "[broker]\nhost = h\n[tls]\nverify = maybe\n", ":4: [tls] verify: expected yes or no",
                  4},
        BadConfig{"WildcardPrefix", "[broker]\nhost = h\n[bridge]\ntopic_prefix = a/#\n", ":4: [bridge] topic_prefix",
                  4},
        BadConfig{"NoHost", "[bridge]\nserver = a\n", ": [broker] host: required, not set", 5},
        BadConfig{"PasswordFileMissing", "[broker]\nhost = h\nusername = u\npassword_file = /nonexistent/secret\n",
                  ": [broker] password_file: cannot read /nonexistent/secret", 6},
        BadConfig{"CaFileMissing", "[broker]\nhost = h\n[tls]\nca_file = /nonexistent/ca.pem\n",
                  ": [tls] ca_file: cannot read /nonexistent/ca.pem", 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BridgeShippedConfig, LoadsAsItIs) {
    std::ifstream shipped(ZV_MQTT_BRIDGE_SHIPPED_CONF);
    std::stringstream text;
    text << shipped.rdbuf();
    // A file that cannot be opened leaves the text empty; without this check the test would go on
    // with an empty configuration and blame the wrong thing.
    ASSERT_FALSE(text.str().empty());
    MqttSite site(text.str());
    ASSERT_TRUE(site.Start());
    // Loaded and opened: it tries its broker (or reaches one), and says
    // nothing about its configuration.
    EXPECT_TRUE(WaitUntil([&] {
        const std::string err = site.core().Err();
        return err.find("mqtt_bridge: cannot reach the broker localhost:1883") != std::string::npos ||
               err.find("mqtt_bridge: connected") != std::string::npos;
    })) << site.core().Err();
    EXPECT_EQ(site.Stop(), 0);
    EXPECT_EQ(site.core().Err().find("LoadError"), std::string::npos) << site.core().Err();
    // The counters line belongs to closing, so it is looked for after Stop; its presence shows
    // that the bridge had really been opened.
    EXPECT_NE(site.core().Err().find("mqtt_bridge: counters"), std::string::npos) << site.core().Err();
}

}  // namespace

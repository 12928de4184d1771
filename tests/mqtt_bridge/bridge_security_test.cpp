// A broker that wants TLS with client certificates, and one that wants a
// password: the right credentials connect; wrong ones give one clear error
// line however often the bridge retries, and the core runs on.
#include <gtest/gtest.h>

#include <ostream>

#include <fstream>
#include <sstream>

#include "support/mqtt_broker.h"
#include "support/mqtt_site.h"
#include "support/subprocess.h"
#include "support/wait.h"

namespace {

// Makes throwaway credentials on disk, starts a broker that demands them and runs a site against
// it. Certificates come from the openssl tool and the broker's password file from
// mosquitto_passwd, both through RunTool, where a zero exit status means success and the tool's
// error text is handed back on request. Table rows hold placeholders, since the temporary folder
// has no name until the test runs; the test fills them in and passes the row to Expect. That
// checks either a subscription or a single error line over repeated attempts.
bool RunTool(const std::vector<std::string>& argv, std::string* err = nullptr) {
    const ProcessResult result = RunProcess(argv);
    if (err != nullptr) *err = result.err;
    return result.status == 0;
}

// Certificates made with openssl in folder: two CAs, a server certificate
// for 127.0.0.1 and a client certificate from each CA.
struct Certificates {
    // The test creates this folder and removes it at the end; the struct writes into it and has no
    // clean-up of its own.
    std::string folder;
    bool made = false;
    // Overwritten by each tool that runs. As the chain stops at the first failure, it ends up with
    // the output of the tool that failed.
    std::string error;

    std::string Path(const std::string& name) const { return folder + "/" + name; }

    // Writes a self-signed certificate to name.pem and its key to name.key. The -nodes option
    // leaves the key without a passphrase, so that nothing stops to ask for one.
    bool MakeCa(const std::string& name) {
        return RunTool(
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", Path(name + ".key"), "-out", Path(name + ".pem"), "-days", "2", "-subj", "/CN=" + name},
            &error);
    }
    // Works in two steps: a key with a signing request, then the certificate signed from that
    // request. The second step reads the .pem and .key files of the CA, so MakeCa must have run
    // for it first.
    bool MakeSigned(const std::string& name, const std::string& ca, const std::string& extensions) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before openssl reads it.
        std::ofstream(Path(name + ".ext")) << extensions;
        return RunTool({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", Path(name + ".key"), "-out", Path(name + ".csr"), "-subj", "/CN=" + name},
                       &error) &&
               RunTool({"openssl", "x509", "-req", "-in", Path(name + ".csr"), "-CA", Path(ca + ".pem"), "-CAkey",
                        Path(ca + ".key"), "-CAcreateserial", "-out", Path(name + ".pem"), "-days", "2", "-extfile",
                        Path(name + ".ext")},
                       &error);
    }

    explicit Certificates(const std::string& where) : folder(where) {
        made = MakeCa("ca") && MakeCa("other-ca") &&
               MakeSigned("server", "ca", "subjectAltName=IP:127.0.0.1,DNS:localhost\n") &&
               MakeSigned("client", "ca", "extendedKeyUsage=clientAuth\n") &&
               MakeSigned("stranger", "other-ca", "extendedKeyUsage=clientAuth\n");
    }
};

// A broker speaking TLS with the server certificate the test made.
MqttBrokerOptions TlsBrokerOptions(const Certificates& certificates, bool requireClientCertificate) {
    MqttBrokerOptions options;
    options.caFile = certificates.Path("ca.pem");
    options.certFile = certificates.Path("server.pem");
    options.keyFile = certificates.Path("server.key");
    // When false, the broker still speaks TLS but takes clients without a certificate; the verify
    // = no test needs this, as its configuration names none.
    options.requireClientCertificate = requireClientCertificate;
    return options;
}

// Leaves out the counters line, which belongs to a normal shutdown, so that the size of the result
// is the number of messages the bridge had to give.
std::vector<std::string> BridgeLines(const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream text(err);
    for (std::string line; std::getline(text, line);)
        if (line.find("mqtt_bridge:") != std::string::npos && line.find("mqtt_bridge: counters:") == std::string::npos)
            lines.push_back(line);
    return lines;
}

// Resumes one character after each hit, so overlapping matches count too: "aa" is found twice in
// "aaa". An empty what is not meant to be passed.
size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

struct Credentials {
    const char* name;
    // Placeholders start with @, as in @ca.pem or @folder, and become real paths before the site
    // is started.
    std::string bridgeSection;  // with names ca, other-ca, client, stranger, password, wrong-password
    bool connects;
    // Not read when connects is true.
    const char* errorText;  // a part of the one error line
};

// Named in test listings by its name alone, the same in every run.
void PrintTo(const Credentials& item, std::ostream* out) { *out << item.name; }

// Runs a site against broker with the given extra configuration and checks
// what the bridge says.
void Expect(MqttBroker& broker, const Credentials& credentials) {
    MqttSite site(BridgeConfigText("site-a", broker.port(), credentials.bridgeSection));
    // A failed ASSERT leaves this helper alone, not the test that called it, so the caller still
    // gets to remove its folder.
    ASSERT_TRUE(site.Start());
    if (credentials.connects) {
        EXPECT_TRUE(site.WaitSubscribed()) << site.core().Err() << broker.Log();
        EXPECT_EQ(site.Stop(), 0);
        return;
    }
    EXPECT_TRUE(site.core().WaitForErr(credentials.errorText)) << site.core().Err();
    // The bridge retries: wait for its second attempt at the broker, which
    // logs each one ("New connection from", or "Client connection from ...
    // failed" when TLS fails first) and the start-up probe of MqttBroker.
    EXPECT_TRUE(
        WaitUntil([&] { return Count(broker.Log(), "onnection from 127.0.0.1") >= 3; }, std::chrono::seconds(15)))
        << broker.Log() << site.core().Err();
    // Asked before Stop, while the answer still says something about the core living through the
    // failed attempts.
    EXPECT_TRUE(site.core().Alive());
    EXPECT_EQ(site.Stop(), 0);
    const std::vector<std::string> lines = BridgeLines(site.core().Err());
    // More than one attempt has failed by now, so a single line shows that a repeated failure is
    // not logged again.
    ASSERT_EQ(lines.size(), 1u) << site.core().Err();
    EXPECT_NE(lines[0].find(credentials.errorText), std::string::npos) << lines[0];
}

class BridgeTls : public ::testing::TestWithParam<Credentials> {};

TEST_P(BridgeTls, ConnectsOnlyWithTheRightCertificates) {
    if (!MqttBroker::Installed()) GTEST_SKIP() << "mosquitto is not installed";
    // A writable array, not a pointer to a literal, because mkdtemp puts the real name in place of
    // the X characters.
    char pattern[] = "/tmp/zv-certs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Certificates certificates(pattern);
    ASSERT_TRUE(certificates.made) << certificates.error;
    MqttBroker broker(TlsBrokerOptions(certificates, true));
    ASSERT_TRUE(broker.Start()) << broker.reason();

    // Copied, since GetParam returns a const reference and the paths are written into the text
    // below.
    Credentials credentials = GetParam();
    for (const char* name : {"other-ca", "ca", "client", "stranger"}) {
        std::string& text = credentials.bridgeSection;
        for (const char* suffix : {".pem", ".key"}) {
            // The leading @ keeps @ca.pem from matching inside @other-ca.pem, so the order of the
            // names does not matter.
            const std::string token = std::string("@") + name + suffix;
            // Each search starts again from the front. It comes to an end because the path put in
            // contains no @ and cannot match the token.
            for (size_t at = text.find(token); at != std::string::npos; at = text.find(token))
                text.replace(at, token.size(), certificates.Path(name + std::string(suffix)));
        }
    }
    Expect(broker, credentials);
    RunProcess({"rm", "-rf", pattern});
}

// The two failures come from opposite ends. In ClientFromAnotherCa the broker rejects a
// certificate its own CA did not sign, and the row asks for nothing beyond the bridge's tag in the
// message. In BrokerNotTrusted the bridge holds other-ca, which did not sign the server
// certificate, so its own verification fails and the message must say so.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeTls,
    ::testing::Values(Credentials{"RightCertificates",
                                  "[tls]\nca_file = @ca.pem\ncert_file = @client.pem\nkey_file = @client.key\n", true,
                                  ""},
                      Credentials{"ClientFromAnotherCa",
                                  "[tls]\nca_file = @ca.pem\ncert_file = @stranger.pem\nkey_file = @stranger.key\n",
                                  false, "mqtt_bridge: "},
                      Credentials{"BrokerNotTrusted",
                                  "[tls]\nca_file = @other-ca.pem\ncert_file = @client.pem\nkey_file = @client.key\n",
                                  false, "certificate verify failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BridgeTlsVerify, VerifyNoConnectsToAnUntrustedBrokerWithAWarning) {
    if (!MqttBroker::Installed()) GTEST_SKIP() << "mosquitto is not installed";
    char pattern[] = "/tmp/zv-certs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Certificates certificates(pattern);
    ASSERT_TRUE(certificates.made) << certificates.error;
    MqttBroker broker(TlsBrokerOptions(certificates, false));
    ASSERT_TRUE(broker.Start()) << broker.reason();
    // The CA named here did not sign the server certificate, so with verification on this
    // connection would fail as in BrokerNotTrusted; getting through shows that verify = no took
    // effect.
    MqttSite site(BridgeConfigText("site-a", broker.port(),
                                   "[tls]\nca_file = " + certificates.Path("other-ca.pem") + "\nverify = no\n"));
    ASSERT_TRUE(site.Start());
    EXPECT_TRUE(site.WaitSubscribed()) << site.core().Err();
    EXPECT_NE(site.core().Err().find("connected without verifying the broker's certificate"), std::string::npos);
    EXPECT_EQ(site.Stop(), 0);
    RunProcess({"rm", "-rf", pattern});
}

class BridgePassword : public ::testing::TestWithParam<Credentials> {};

TEST_P(BridgePassword, ConnectsOnlyWithTheRightPassword) {
    if (!MqttBroker::Installed()) GTEST_SKIP() << "mosquitto is not installed";
    char pattern[] = "/tmp/zv-secret-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    // Creates the file empty, because mosquitto_passwd without its -c option adds to a file that
    // must already exist.
    std::ofstream(folder + "/passwords") << "";
    std::string err;
    ASSERT_TRUE(RunTool({"mosquitto_passwd", "-b", folder + "/passwords", "site-a", "right horse"}, &err)) << err;
    // The file ends in a line break that the password given to mosquitto_passwd lacks, so this
    // case connects only if the break is left out. The blank inside the password has to survive.
    std::ofstream(folder + "/password") << "right horse\n";
    std::ofstream(folder + "/wrong-password") << "wrong horse\n";
    MqttBrokerOptions options;
    options.passwordFile = folder + "/passwords";
    MqttBroker broker(options);
    ASSERT_TRUE(broker.Start()) << broker.reason();

    Credentials credentials = GetParam();
    const std::string token = "@folder";
    for (size_t at = credentials.bridgeSection.find(token); at != std::string::npos;
         at = credentials.bridgeSection.find(token))
        credentials.bridgeSection.replace(at, token.size(), folder);
    Expect(broker, credentials);
    RunProcess({"rm", "-rf", folder});
}

// NoPassword adds no section, so the bridge offers no user name and must be refused with the same
// opening words as a wrong password; what follows the colon is left open.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgePassword,
    ::testing::Values(
        Credentials{"RightPassword", "[broker]\nusername = site-a\npassword_file = @folder/password\n", true, ""},
        Credentials{"WrongPassword", "[broker]\nusername = site-a\npassword_file = @folder/wrong-password\n", false,
                    "mqtt_bridge: broker refused the connection: "},
        Credentials{"NoPassword", "", false, "mqtt_bridge: broker refused the connection: "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The status plugin inside the real core, with fixture plugins posting
// known traffic: each of the four answers is read back with a real reader
// (the Prometheus reference parser, a JSON parser, chromium's rendering)
// and checked against what the core broadcast and what was posted.
#include <expat.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "status_http/status_core.h"
#include "support/subprocess.h"
#include "support/wait.h"

namespace {

// Every fixture posts this many events of kEventBytes to every plugin
// taking class 1; the one named traffic.so keeps kKept of them, the odd one
// spends kSlowSeconds in one Write.
constexpr int kEventsEach = 40;
constexpr int kEventBytes = 100;
constexpr int kKept = 5;
constexpr double kSlowSeconds = 0.2;
// A file name with markup, quotes and a Latin-1 byte: the document shows
// the byte as \xe9, and every view must show the name as text.
const std::string kOddName = "<b>odd&\"x\xe9.so";
const std::string kOddShown = "<b>odd&\"x\\xe9.so";

const std::string kConfig = "# written by the test\nport = @PORT@\n";

// Whether the executable under test exports the statistics function: the
// views must say what the core offers, no more.
bool CoreOffersStatistics() {
    const ProcessResult run = RunProcess({"nm", "-D", "--defined-only", ZV_EXECUTABLE});
    return run.out.find("ZizuvavizavReadStatistics") != std::string::npos;
}

struct Row {
    std::string file;
    uint32_t id;
    int openCode;
};

// The plugins the document lists, in order, read with expat.
std::vector<Row> DocumentRows(const std::string& document) {
    std::vector<Row> rows;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &rows);
    XML_SetStartElementHandler(parser, [](void* user, const XML_Char* name, const XML_Char** attributes) {
        if (std::string(name) != "Plugin") return;
        Row row{"", 0, 0};
        for (const XML_Char** at = attributes; *at != nullptr; at += 2) {
            const std::string key = at[0];
            if (key == "Filename") row.file = at[1];
            if (key == "ID") row.id = static_cast<uint32_t>(std::stoll(at[1]));
            if (key == "OpenCode") row.openCode = std::stoi(at[1]);
        }
        static_cast<std::vector<Row>*>(user)->push_back(row);
    });
    const bool parsed = XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    EXPECT_TRUE(parsed) << document;
    return rows;
}

class StatusViews : public ::testing::Test {
protected:
    void SetUp() override {
        core_ =
            std::make_unique<StatusCore>(kConfig, std::vector<std::pair<std::string, std::string>>{
                                                      {"status_traffic", "traffic.so"}, {"status_traffic", kOddName}});
        ASSERT_TRUE(core_->Start("traffic.so")) << core_->Error();
        document_ = core_->DocumentSeenBy("traffic.so");
        ASSERT_NE(document_.find("<Modules>"), std::string::npos) << document_;
        rows_ = DocumentRows(document_);
        ASSERT_EQ(rows_.size(), 4u) << document_;  // the core, the status plugin, two fixtures
    }
    void TearDown() override { EXPECT_EQ(core_->Stop(), 0) << core_->Error(); }

    const Row& RowOf(const std::string& file) {
        for (const Row& row : rows_) {
            if (row.file == file) return row;
        }
        ADD_FAILURE() << "no row for " << file << " in " << document_;
        return rows_.front();
    }

    std::unique_ptr<StatusCore> core_;
    std::string document_;
    std::vector<Row> rows_;
};

TEST_F(StatusViews, ModuleDocumentIsServedExactlyAsBroadcast) {
    const HttpReply xml = core_->Fetch("/status.xml");
    EXPECT_EQ(xml.status, 200);
    EXPECT_EQ(xml.body, document_);
    EXPECT_NE(xml.headers.find("Content-Type: application/xml"), std::string::npos) << xml.headers;
}

TEST_F(StatusViews, MetricsParseAndMatchTheDocumentAndTheTraffic) {
    const HttpReply metrics = core_->Fetch("/metrics");
    ASSERT_EQ(metrics.status, 200);
    const std::string parsed = RunPython("read_metrics.py", {}, metrics.body);
    ASSERT_EQ(parsed.rfind("python failed", 0), std::string::npos) << parsed << metrics.body;
    const nlohmann::json samples = nlohmann::json::parse(parsed);

    // name{file=...} -> value, and the families' types.
    std::map<std::string, std::map<std::string, double>> byFile;
    std::map<std::string, double> plain;
    std::map<std::string, std::string> types;
    for (const auto& sample : samples) {
        const std::string name = sample["name"];
        types[sample["family"]] = sample["type"];
        if (sample["labels"].contains("file")) {
            std::string key = sample["labels"]["file"];
            if (sample["labels"].contains("entry")) key += "/" + std::string(sample["labels"]["entry"]);
            byFile[name][key] = sample["value"];
        } else {
            plain[name] = sample["value"];
        }
    }
    EXPECT_EQ(types["zizuvavizav_plugin_open_code"], "gauge");
    for (const Row& row : rows_) {
        if (row.id == 0x80000000u) continue;  // the core's own row
        ASSERT_EQ(byFile["zizuvavizav_plugin_open_code"].count(row.file), 1u) << row.file << "\n" << metrics.body;
        EXPECT_EQ(byFile["zizuvavizav_plugin_open_code"][row.file], row.openCode) << row.file;
    }
    EXPECT_EQ(RowOf(kOddShown).openCode, 3);

    const bool offered = CoreOffersStatistics();
    EXPECT_EQ(plain["zizuvavizav_statistics_offered"], offered ? 1.0 : 0.0);
    if (!offered) {
        EXPECT_EQ(plain.count("zizuvavizav_events_posted_total"), 0u) << metrics.body;
        return;
    }
    EXPECT_EQ(types["zizuvavizav_events_posted"], "counter");
    // Each fixture posted kEventsEach events to both fixtures.
    EXPECT_GE(plain["zizuvavizav_events_posted_total"], 2.0 * kEventsEach);
    EXPECT_GE(plain["zizuvavizav_events_delivered_total"], 2.0 * kEventsEach);
    for (const std::string& file : {std::string("traffic.so"), kOddShown}) {
        EXPECT_EQ(byFile["zizuvavizav_plugin_calls_total"][file + "/Write"], 2.0 * kEventsEach) << file;
        EXPECT_EQ(byFile["zizuvavizav_plugin_calls_total"][file + "/Open"], 1.0) << file;
        EXPECT_EQ(byFile["zizuvavizav_plugin_calls_total"][file + "/Load"], 1.0) << file;
    }
    EXPECT_EQ(byFile["zizuvavizav_plugin_calls_total"]["status_http.so/Write"], 0.0);
    EXPECT_GE(byFile["zizuvavizav_plugin_slowest_delivery_seconds"][kOddShown], kSlowSeconds);
    EXPECT_GE(byFile["zizuvavizav_plugin_delivery_seconds_total"][kOddShown], kSlowSeconds);
    EXPECT_EQ(plain["zizuvavizav_held_bytes"], 1.0 * kKept * kEventBytes);
    EXPECT_EQ(plain["zizuvavizav_holds"], 1.0 * kKept);
    EXPECT_EQ(plain["zizuvavizav_queue_length"], 0.0);  // all delivered: the fixtures saw the document behind it
    EXPECT_GE(plain["zizuvavizav_queue_high_water"], 1.0);
    EXPECT_GT(plain["zizuvavizav_uptime_seconds"], 0.0);
}

TEST_F(StatusViews, JsonListsTheDocumentsModulesAndSaysWhatTheCoreOffers) {
    const HttpReply json = core_->Fetch("/status.json");
    ASSERT_EQ(json.status, 200);
    const nlohmann::json status = nlohmann::json::parse(json.body);  // throws, failing the test, if malformed
    ASSERT_EQ(status["modules"].size(), rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) {
        EXPECT_EQ(status["modules"][i]["file"], rows_[i].file);
        EXPECT_EQ(status["modules"][i]["id"], rows_[i].id);
        EXPECT_EQ(status["modules"][i]["open_code"], rows_[i].openCode);
    }
    const size_t version = document_.find("Version=\"") + 9;
    EXPECT_EQ(status["core_version"], document_.substr(version, document_.find('"', version) - version));
    EXPECT_EQ(status["statistics_offered"], CoreOffersStatistics());
    if (!CoreOffersStatistics()) return;
    bool sawOdd = false;
    for (const auto& plugin : status["plugins"]) {
        if (plugin["file"] == kOddShown) {
            sawOdd = true;
            EXPECT_EQ(plugin["calls"]["Write"], 2 * kEventsEach);
            EXPECT_EQ(plugin["open_code"], 3);
            EXPECT_EQ(plugin["slowest_on_delivery_thread"], true);
        }
    }
    EXPECT_TRUE(sawOdd) << json.body;
}

TEST_F(StatusViews, PageRendersInChromiumWithTheModuleTable) {
    const HttpReply page = core_->Fetch("/");
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.headers.find("text/html"), std::string::npos);
    // Nothing from outside: no external script, style, font or image.
    EXPECT_EQ(page.body.find("src="), std::string::npos);
    EXPECT_EQ(page.body.find("<link"), std::string::npos);

    if (CoreOffersStatistics()) {
        // A few samples for the charts: the plugin takes one a second.
        EXPECT_TRUE(WaitUntil(
            [&] {
                const HttpReply json = core_->Fetch("/status.json");
                return json.status == 200 && nlohmann::json::parse(json.body)["samples"].size() >= 4;
            },
            std::chrono::seconds(30)));
    }
    const std::string screenshot = std::string(ZV_STATUS_SCREENSHOT_DIR) + "/status_page.png";
    std::filesystem::remove(screenshot);
    ProcessOptions options;
    options.timeoutMs = 60000;
    const std::vector<std::string> common = {"chromium",       "--headless",
                                             "--no-sandbox",   "--disable-gpu",
                                             "--no-first-run", "--user-data-dir=" + core_->root() + "/chromium"};
    std::vector<std::string> shot = common;
    shot.insert(shot.end(), {"--window-size=1200,1400", "--screenshot=" + screenshot, core_->Url("/")});
    const ProcessResult shotRun = RunProcess(shot, options);
    if (shotRun.status != 0 && !std::filesystem::exists(screenshot)) {
        GTEST_SKIP() << "chromium could not start here (status " << shotRun.status << "): " << shotRun.err;
    }
    EXPECT_GT(std::filesystem::file_size(screenshot), 1000u) << screenshot;
    // And as a phone shows it.
    const std::string phone = std::string(ZV_STATUS_SCREENSHOT_DIR) + "/status_page_phone.png";
    std::vector<std::string> phoneShot = common;
    phoneShot.insert(phoneShot.end(), {"--window-size=390,1600", "--screenshot=" + phone, core_->Url("/")});
    EXPECT_EQ(RunProcess(phoneShot, options).status, 0);
    EXPECT_TRUE(std::filesystem::exists(phone)) << phone;

    std::vector<std::string> dump = common;
    dump.insert(dump.end(), {"--window-size=400,900", "--dump-dom", core_->Url("/")});
    const ProcessResult dumpRun = RunProcess(dump, options);
    ASSERT_EQ(dumpRun.status, 0) << dumpRun.err;
    const std::string parsed = RunPython("read_table.py", {"modules"}, dumpRun.out);
    ASSERT_EQ(parsed.rfind("python failed", 0), std::string::npos) << parsed;
    const nlohmann::json table = nlohmann::json::parse(parsed);
    ASSERT_EQ(table.size(), rows_.size()) << dumpRun.out;
    for (size_t i = 0; i < rows_.size(); ++i) {
        ASSERT_GE(table[i].size(), 4u) << table[i];
        EXPECT_EQ(table[i][0], rows_[i].file) << "row " << i;
        char id[16];
        std::snprintf(id, sizeof id, "0x%08X", rows_[i].id);
        EXPECT_EQ(table[i][1], id) << "row " << i;
        EXPECT_EQ(table[i][3], std::to_string(rows_[i].openCode)) << "row " << i;
    }
    if (CoreOffersStatistics()) {
        EXPECT_NE(dumpRun.out.find("id=\"events-chart\""), std::string::npos);
        // Every plugin once, its name as text, the slow one alone marked.
        const nlohmann::json plugins = nlohmann::json::parse(RunPython("read_table.py", {"plugins"}, dumpRun.out));
        ASSERT_EQ(plugins.size(), rows_.size() - 1) << dumpRun.out;
        int marked = 0;
        std::string markedFile;
        for (size_t i = 0; i < plugins.size(); ++i) {
            std::string file = plugins[i][0];
            // The mark is the page's own element after the name.
            const std::string mark = " [element span]slowest";
            const size_t badge = file.rfind(mark);
            if (badge != std::string::npos && badge + mark.size() == file.size()) {
                ++marked;
                file.erase(badge);
                markedFile = file;
            }
            EXPECT_EQ(file, rows_[i + 1].file) << "row " << i;
        }
        EXPECT_EQ(marked, 1) << plugins;
        EXPECT_EQ(markedFile, kOddShown);
    } else {
        EXPECT_NE(dumpRun.out.find("Statistics are not offered by this core"), std::string::npos);
    }
}

}  // namespace

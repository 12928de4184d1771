// Requests the server must refuse get a proper HTTP error; slow and
// surplus clients are cut off by the library's limits; through all of it
// the server keeps answering and the core stops cleanly.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "status_http/status_core.h"
#include "support/held_port.h"
#include "support/wait.h"

namespace {

const std::string kConfig =
    "port = @PORT@\nrequest_limit_bytes = 8192\nclient_timeout_seconds = 2\nconnection_limit = 4\n";

struct BadRequest {
    const char* name;
    std::string request;
    int status;          // 0: closed without an answer
    const char* header;  // that the answer must carry; "" for none
};

std::string Big(size_t bytes) { return std::string(bytes, 'a'); }

const BadRequest kBadRequests[] = {
    {"UnknownPath", "GET /nothing-here HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404, ""},
    {"PathBelowAView", "GET /metrics/extra HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404, ""},
    {"Post", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello", 405,
     "Allow: GET, HEAD"},
    {"Delete", "DELETE / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 405, "Allow: GET, HEAD"},
    {"NoHostInHttp11", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", 400, ""},
    {"HeaderLineWithoutColon", "GET / HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n", 400, ""},
    {"ContentLengthNotANumber", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", 400, ""},
    {"UnknownHttpVersion", "GET / HTTP/9.9\r\nHost: x\r\n\r\n", 505, ""},
    // No request line at all: the connection is closed without an answer.
    {"NoRequestLine", "\x01\x02garbage\r\n\r\n", 0, ""},
    {"OversizedHeader", "GET / HTTP/1.1\r\nHost: x\r\nX-Filler: " + Big(20000) + "\r\n\r\n", 431, ""},
    {"OversizedUrl", "GET /" + Big(20000) + " HTTP/1.1\r\nHost: x\r\n\r\n", 414, ""},
};

void PrintTo(const BadRequest& bad, std::ostream* out) { *out << bad.name; }

class StatusRequests : public ::testing::TestWithParam<BadRequest> {};

TEST_P(StatusRequests, AnswersWithAnHttpErrorAndKeepsServing) {
    const BadRequest& bad = GetParam();
    StatusCore core(kConfig, {{"status_traffic", "traffic.so"}});
    ASSERT_TRUE(core.Start("traffic.so")) << core.Error();
    const HttpReply reply = RawExchange(core.port(), bad.request);
    EXPECT_EQ(reply.status, bad.status) << reply.headers;
    if (bad.header[0] != '\0') {
        EXPECT_NE(reply.headers.find(bad.header), std::string::npos) << reply.headers;
    }
    EXPECT_EQ(core.Fetch("/status.json").status, 200);
    EXPECT_EQ(core.Stop(), 0) << core.Error();
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusRequests, ::testing::ValuesIn(kBadRequests),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatusMethods, HeadGivesTheHeadersWithoutABody) {
    StatusCore core(kConfig, {{"status_traffic", "traffic.so"}});
    ASSERT_TRUE(core.Start("traffic.so")) << core.Error();
    const HttpReply head = RawExchange(core.port(), "HEAD /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_NE(head.headers.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << head.headers;
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(core.Stop(), 0) << core.Error();
}

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True once the server has closed fd (a read sees the end), within limit.
bool ClosedByServer(int fd, std::chrono::milliseconds limit) {
    timeval wait{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[512];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) return true;
        if (n < 0) return errno == ECONNRESET;
    }
}

TEST(StatusClients, ASlowClientIsCutOffWhileOthersAreServed) {
    StatusCore core(kConfig, {{"status_traffic", "traffic.so"}});
    ASSERT_TRUE(core.Start("traffic.so")) << core.Error();
    const int slow = Connect(core.port());
    ASSERT_GE(slow, 0);
    ASSERT_EQ(send(slow, "GET / HTTP/1.1\r\nHo", 18, MSG_NOSIGNAL), 18);
    // The half-sent request holds up no one.
    EXPECT_EQ(core.Fetch("/metrics").status, 200);
    // client_timeout_seconds is 2; allow far more before calling it stuck.
    EXPECT_TRUE(ClosedByServer(slow, std::chrono::seconds(20)));
    close(slow);
    EXPECT_EQ(core.Fetch("/").status, 200);
    EXPECT_EQ(core.Stop(), 0) << core.Error();
}

TEST(StatusClients, ConnectionsBeyondTheLimitAreClosedAndServingResumes) {
    StatusCore core(kConfig, {{"status_traffic", "traffic.so"}});
    ASSERT_TRUE(core.Start("traffic.so")) << core.Error();
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i) {
        const int fd = Connect(core.port());
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    // The server takes the four in before it sees the fifth.
    const HttpReply surplus = [&] {
        HttpReply reply;
        WaitUntil(
            [&] {
                reply = RawExchange(core.port(), "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 1000);
                return reply.status == 0;
            },
            std::chrono::seconds(10));
        return reply;
    }();
    EXPECT_EQ(surplus.status, 0) << "a fifth connection was served: " << surplus.headers;
    for (int fd : idle) close(fd);
    EXPECT_TRUE(WaitUntil([&] { return core.Fetch("/metrics").status == 200; }, std::chrono::seconds(10)));
    EXPECT_EQ(core.Stop(), 0) << core.Error();
}

TEST(StatusClients, CoreStopsCleanlyWithClientsConnected) {
    // Close must stop the server: the core unloads the library right
    // after, and a thread left in it would crash the process. A "videzodu"
    // file comes first in the table, so the fixture's Unload runs after
    // every Close and before the status plugin's Unload.
    StatusCore core(kConfig, {{"status_traffic", "videzodu_traffic.so"}});
    ASSERT_TRUE(core.Start("videzodu_traffic.so")) << core.Error();
    const int idle = Connect(core.port());
    const int halfway = Connect(core.port());
    ASSERT_GE(idle, 0);
    ASSERT_GE(halfway, 0);
    ASSERT_EQ(send(halfway, "GET /metrics HTTP/1.1\r\nHost: x\r\n", 32, MSG_NOSIGNAL), 32);
    EXPECT_EQ(core.Fetch("/").status, 200);
    EXPECT_EQ(core.Stop(), 0) << core.Error();
    EXPECT_EQ(FileText(core.root() + "/videzodu_traffic.so.after-close"), "closed");
    close(idle);
    close(halfway);
}

// The helper itself: another test's socket may take the chosen port before
// the server binds it.
TEST(TestStatusCore, AStartMovesOffATakenPort) {
    StatusCore core(kConfig, {{"status_traffic", "traffic.so"}});
    const int taken = core.port();
    const HeldPort held(taken);
    ASSERT_TRUE(held.ok());
    ASSERT_TRUE(core.Start("traffic.so")) << core.Error();
    EXPECT_NE(core.port(), taken);
    EXPECT_EQ(core.Fetch("/status.json").status, 200);
    EXPECT_EQ(core.Stop(), 0) << core.Error();
}

}  // namespace

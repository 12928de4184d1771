/*
 * Runs a libmicrohttpd daemon that answers GET and HEAD with bodies from a responder callback.
 * Start stores the settings and the responder in the object before the daemon runs, because the
 * library's thread reads them through the context pointer given to AnswerRequest. A request has
 * its body drained, then passes the password check, the method check and the responder, in that
 * order. Stop has to come before a second Start, which overwrites daemon_.
 */
#include "http_service.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "password_check.h"

namespace status_http {

namespace {

const char kRealm[] = "zizuvavizav status";

MHD_Result Send(MHD_Connection* connection, unsigned status, const std::string& body, const char* contentType,
                bool allowHeader = false) {
    // The library sends after this function has returned, when body may be gone, hence MUST_COPY.
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    // Lets the page use inline styles and images from this server, but no scripts, and keeps other
    // pages from framing it.
    MHD_add_response_header(response, "Content-Security-Policy",
                            "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; frame-ancestors 'none'");
    if (allowHeader) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    // Gives up only this function's reference; a queued response is held by the connection until
    // it is sent. It is needed after a failed queueing too, or the response would leak.
    MHD_destroy_response(response);
    return queued;
}

bool Authorised(MHD_Connection* connection, const Settings& settings) {
    char* password = nullptr;
    char* user = MHD_basic_auth_get_username_password(connection, &password);
    // Without a Basic authorisation header both pointers are null, so the null tests must come
    // before the strings are built from them.
    const bool ok = user != nullptr && password != nullptr &&
                    CredentialsMatch(user, password, settings.user, settings.passwordHash);
    if (password != nullptr) {
        // Overwrites the plain text in this buffer before the memory goes back to the heap.
        std::memset(password, 0, std::strlen(password));
        MHD_free(password);
    }
    if (user != nullptr) MHD_free(user);
    return ok;
}

MHD_Result AnswerRequest(void* context, MHD_Connection* connection, const char* url, const char* method,
                         const char* /*version*/, const char* /*uploadData*/, size_t* uploadSize, void** state) {
    auto* service = static_cast<HttpService*>(context);
    // A body is never wanted: discard what arrives (the memory limit bounds
    // it) and answer once it has been read.
    if (*state == nullptr) {
        // Only its address matters: a non-null mark that the headers have been seen. As nothing is
        // stored in it, all requests can share it and none has state to free.
        static int marker;
        *state = &marker;
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        *uploadSize = 0;
        return MHD_YES;
    }
    const Settings& settings = service->settings();
    // Comes before the method and path checks, so a client without credentials gets the same 401
    // for every path.
    if (settings.authentication() && !Authorised(connection, settings)) {
        const std::string body = "Authentication required.\n";
        MHD_Response* response =
            MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
        if (response == nullptr) return MHD_NO;
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
        const MHD_Result queued = MHD_queue_basic_auth_fail_response(connection, kRealm, response);
        MHD_destroy_response(response);
        return queued;
    }
    // HEAD takes the same path as GET; the library itself leaves the body out of the reply.
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
        return Send(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Only GET and HEAD are served.\n",
                    "text/plain; charset=utf-8", true);
    }
    Answer answer{std::string(), "text/plain; charset=utf-8"};
    if (!service->responder()(url, answer)) {
        return Send(connection, MHD_HTTP_NOT_FOUND, "Not found. Try /, /status.json, /status.xml or /metrics.\n",
                    "text/plain; charset=utf-8");
    }
    return Send(connection, MHD_HTTP_OK, answer.body, answer.contentType);
}

// The library's messages, wanted only while the server starts (why it
// could not listen); afterwards every misbehaving client would add one.
std::mutex startLogLock;
// Points at a local string of Start, so it has to be null again before Start returns. It is shared
// by all HttpService objects in the process, and startLogLock guards it.
std::string* startLog = nullptr;

void KeepStartMessage(void* /*context*/, const char* format, va_list arguments) {
    std::lock_guard<std::mutex> held(startLogLock);
    if (startLog == nullptr) return;
    // Longer messages are cut to 511 characters by vsnprintf.
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!startLog->empty()) *startLog += "; ";
    *startLog += line;
}

}  // namespace

bool HttpService::Start(const Settings& settings, Responder responder, std::string& error) {
    settings_ = settings;
    responder_ = std::move(responder);

    // Large enough for either address family; v4 and v6 are two views of the same zeroed bytes.
    sockaddr_storage address{};
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_ERROR_LOG;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    // inet_pton returns 1 only for a literal address of the asked family, so host names end in the
    // error below. "::1" fails here and is taken by the IPv6 branch, which must also set the
    // matching flag.
    if (inet_pton(AF_INET, settings.listenAddress.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(settings.port);
    } else if (inet_pton(AF_INET6, settings.listenAddress.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(settings.port);
        flags |= MHD_USE_IPv6;
    } else {
        error = "status_http: listen_address " + settings.listenAddress + " is no address";
        return false;
    }
    if (settings.tls()) {
        if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
            error = "status_http: the HTTP library was built without TLS";
            return false;
        }
        flags |= MHD_USE_TLS;
    }

    std::string messages;
    {
        std::lock_guard<std::mutex> held(startLogLock);
        startLog = &messages;
    }
    // At most nine entries are used: six fixed ones, two for TLS and the end mark, without which
    // the library would read on past the array.
    MHD_OptionItem options[12];
    int count = 0;
    // First in the list, so that complaints about the options after it reach the logger as well.
    options[count++] = {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&KeepStartMessage), nullptr};
    options[count++] = {MHD_OPTION_SOCK_ADDR, 0, &address};
    options[count++] = {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(settings.connectionLimit), nullptr};
    options[count++] = {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(settings.requestLimitBytes), nullptr};
    // Strict parsing: an HTTP/1.1 request without Host, or with a header
    // line the protocol does not allow, is answered 400.
    options[count++] = {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr};
    options[count++] = {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(settings.clientTimeoutSeconds), nullptr};
    if (settings.tls()) {
        // Taken from the member copy, which outlives this call, and not from the caller's
        // settings.
        options[count++] = {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(settings_.tlsCertificatePem.c_str())};
        options[count++] = {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(settings_.tlsKeyPem.c_str())};
    }
    options[count++] = {MHD_OPTION_END, 0, nullptr};
    // The port argument is 0 because the socket address option already carries the port.
    daemon_ =
        MHD_start_daemon(flags, 0, nullptr, nullptr, &AnswerRequest, this, MHD_OPTION_ARRAY, options, MHD_OPTION_END);
    {
        std::lock_guard<std::mutex> held(startLogLock);
        startLog = nullptr;
    }
    if (daemon_ == nullptr) {
        error = "status_http: cannot listen on " + settings.listenAddress + " port " + std::to_string(settings.port) +
                (messages.empty() ? std::string() : ": " + messages);
        return false;
    }
    return true;
}

// Can be called repeatedly, and after a failed Start, which leaves daemon_ null. Once it returns,
// no thread of the library uses this object or its responder.
void HttpService::Stop() {
    if (daemon_ != nullptr) {
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
    }
}

}  // namespace status_http

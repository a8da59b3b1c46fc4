/*
 * Performs one bounded GET with libcurl and sorts its failures into readable texts. allowed_scheme
 * gates the URL before libcurl is touched; http_get then configures an easy handle whose write
 * callback, on_data, collects the body into a Sink. After the transfer it reads the status and, on
 * failure, the Sink, timing and redirect state to choose between an error and a response with
 * body_error set. reason_phrase is a separate status-to-text table.
 */
#include "platform/updater/http_get.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "platform/updater/size_text.h"
#include "platform/url/url.h"

namespace quillo::platform {
namespace {

// State shared with on_data through CURLOPT_WRITEDATA: the handle used to query the announced
// length, the body so far, its bound, and whether that bound stopped the transfer.
struct Sink {
    CURL* curl = nullptr;
    std::vector<std::uint8_t> body;
    std::uint64_t max = 0;
    bool too_large = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    // Capacity stays zero until bytes are first kept, so the announced length is looked up on the
    // first chunk.
    if (sink->body.capacity() == 0) {
        // Room for the announced length at once: growing by doubling would hold up to twice
        // an archive, and a copy of it while moving.
        curl_off_t length = -1;
        curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // An unknown length reads as -1 and a length over the bound is not reserved for, so no
        // more than max bytes are ever set aside in advance.
        if (length > 0 && static_cast<std::uint64_t>(length) <= sink->max) {
            sink->body.reserve(static_cast<size_t>(length));
        }
    }
    // Example with the default bound of 1048576: 1000000 bytes held plus a 60000-byte chunk is
    // over the bound, so nothing of that chunk is kept.
    if (sink->body.size() + n > sink->max) {
        // libcurl then ends the transfer with a write error, which http_get recognizes through
        // this flag rather than through the code.
        sink->too_large = true;
        return 0;  // aborts the transfer
    }
    sink->body.insert(sink->body.end(), data, data + n);
    return n;
}

// Once per process, before the first request.
void global_init() {
    static std::once_flag once;
    // call_once makes concurrent first requests wait for a single global initialization.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters let unique_ptr release the handle and the header list on every return from
// http_get.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

constexpr const char* allowed_protocols = "http,https";

std::string scheme_refused(const Url& url) {
    return "the scheme `" + url.scheme() + "` of " + url.str() +
           " is not allowed for updates: only https and http are";
}

// libcurl refused to follow a redirect to another scheme, or from https to http; the text
// names the scheme or the downgrade. The refused URL is where the transfer ended.
std::optional<std::string> refused_redirect(CURL* c, const std::string& from) {
    char* target = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &target);
    if (target == nullptr) return std::nullopt;
    auto url = Url::parse(target);
    // A refusal that ended on https is not about the scheme, nor is a URL that does not parse, so
    // the generic text is used instead.
    if (!url || url->scheme() == "https") return std::nullopt;
    if (url->scheme() == "http") {
        // A redirect from http to http is allowed; only a step down from an https start is refused
        // here. `from` already passed allowed_scheme, so it parses.
        if (Url::parse(from)->scheme() != "https") return std::nullopt;
        return "the request to " + from + " was redirected from https down to http (" + url->str() +
               "), which is not allowed for updates";
    }
    return scheme_refused(*url);
}

}  // namespace

Result<void> allowed_scheme(const std::string& text) {
    auto url = Url::parse(text);
    // The parser's own text is passed on unchanged when the URL does not parse.
    if (!url) return err(url.error());
    if (url->scheme() == "https" || url->scheme() == "http") return {};
    return err(scheme_refused(*url));
}

Result<HttpResponse> http_get(const std::string& url, const std::string& accept,
                              const HttpLimits& limits) {
    if (auto allowed = allowed_scheme(url); !allowed) return err(allowed.error());
    global_init();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return err("error sending request for url (" + url + "): out of memory");
    std::unique_ptr<curl_slist, SlistDeleter> headers(
        curl_slist_append(nullptr, ("Accept: " + accept).c_str()));
    Sink sink;
    sink.curl = curl.get();
    sink.max = limits.max_body_bytes;
    // libcurl writes its detailed message here; the buffer stays empty when libcurl has none, and
    // it must live until the transfer ends.
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, allowed_protocols);
    // Once on https, never back to http: whoever sits on the path could then answer.
    const bool secure = Url::parse(url)->scheme() == "https";
    // Example: a request starting at http may be redirected to https or http; one starting at
    // https may only be redirected to https, so an https-to-http redirect fails with
    // CURLE_UNSUPPORTED_PROTOCOL.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : allowed_protocols);
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, updater_user_agent);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(limits.total_timeout.count()));
    // A server that announces a larger length is refused before the body arrives, with
    // CURLE_FILESIZE_EXCEEDED; on_data catches bodies whose length was not announced.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    // Certificates are checked against the system's store; proxies come from the environment
    // (http_proxy, https_proxy, no_proxy), which is libcurl's default.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);

    CURLcode rc = curl_easy_perform(c);
    HttpResponse response;
    // The status is read whatever the outcome; it stays 0 when no response came.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    if (rc == CURLE_OK) {
        response.body = std::move(sink.body);
        return response;
    }
    // Past a success status the failure is the body's: the caller must not take it for an
    // endpoint that never answered.
    const bool success = response.status >= 200 && response.status <= 299;
    std::string failure;
    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        failure = "the " + limits.body_name + " from " + url + " is larger than the limit of " +
                  size_text(limits.max_body_bytes);
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
        curl_off_t connected = 0;
        curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
        // A zero connect time means no connection was ever made, so the time-out belongs to the
        // connect phase.
        if (connected == 0) {
            failure = "could not connect to " + url + " within " +
                      std::to_string(limits.connect_timeout.count()) + " s";
        } else {
            failure = "the request to " + url + " did not finish within " +
                      std::to_string(limits.total_timeout.count()) + " s";
        }
    } else if (auto refused =
                   rc == CURLE_UNSUPPORTED_PROTOCOL ? refused_redirect(c, url) : std::nullopt) {
        failure = *refused;
    } else {
        // libcurl's specific message is preferred over the generic text for the code.
        std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
        failure = success ? "error decoding response body: " + detail
                          : "error sending request for url (" + url + "): " + detail;
    }
    // A failure under a success status still returns the response, with the partial body and the
    // reason in body_error; e.g. a 200 cut off by the size bound.
    if (!success) return err(failure);
    response.body = std::move(sink.body);
    response.body_error = std::move(failure);
    return response;
}

std::string reason_phrase(long status) {
    // Maps only the listed codes; unlisted ones, such as 306 or 419, fall to the empty default.
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "";
    }
}

}  // namespace quillo::platform

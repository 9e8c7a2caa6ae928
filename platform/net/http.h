// HTTP(S) requests over libcurl, one handle per call. TLS 1.2 or later with the
// peer and its host name verified; redirects only to http(s) and never from
// https down to http; bodies capped; hosts under ".invalid" fail at once.
// A form post follows a 307 or 308 within its own site (the post repeated)
// and a 303 (the post taken; its answer page fetched with a GET); any other
// redirect of a post is a failure, so an answer is always the post's own.
// A post taken with a 303 stays taken when its answer page then fails.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace plat {

struct THttpOptions {
    long ConnectTimeoutMs = 60000;
    // The whole exchange after connecting must finish within this.
    long ResponseTimeoutMs = 30000;
    size_t MaxBodyBytes = 8u << 20;
    int MaxRedirects = 5;
    // Extra trusted certificates (PEM file); empty: the system's store only.
    std::string CaFile;
    // Sent as they stand when not empty; the content type only with a form.
    std::string UserAgent;
    std::string ContentType;
};

struct THttpResult {
    bool Ok = false;   // an answer arrived (any status)
    long Status = 0;   // its HTTP status
    std::string Body;  // its bytes, as sent
    std::string Error; // why it failed, when not Ok
    // A form post the service took with a 303 whose answer page did not
    // come (an error, or a status other than 2xx): Ok, Status 303, no Body,
    // and Error says what became of the page. Sending it again would post
    // it twice.
    bool AnswerPageFailed = false;
};

using THttpFields = std::vector<std::pair<std::string, std::string>>;

THttpResult HttpGet(const std::string& AUrl, const THttpOptions& AOptions = {});
// application/x-www-form-urlencoded, the fields in the given order, UTF-8.
THttpResult HttpPostForm(const std::string& AUrl, const THttpFields& AFields, const THttpOptions& AOptions = {});

// One part of a multipart/form-data upload: a file's bytes under a field name.
struct THttpFilePart {
    std::string Name;        // the form field
    std::string FileName;    // sent as the part's file name (no folder)
    std::string ContentType; // empty: application/octet-stream
    std::string Data;
};

// multipart/form-data with the parts in order; redirects are not followed
// (an upload goes where it was sent or nowhere).
THttpResult HttpPostMultipart(const std::string& AUrl, const std::vector<THttpFilePart>& AParts,
                              const THttpOptions& AOptions = {});

// Percent-encoding of a form field (blank as "+"), as browsers send forms.
std::string FormUrlEncode(const THttpFields& AFields);

// The URL without its query and fragment, for logs.
std::string UrlWithoutQuery(const std::string& AUrl);

} // namespace plat

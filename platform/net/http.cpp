/*
 * Performs GET, form and multipart requests, each through Perform with an easy handle of its own.
 * Perform checks the address, sets the options once, then loops over hops: libcurl's own redirects
 * are off, so each new address passes CheckTarget and the rules for posts before anything is sent
 * to it. WriteBody gathers the answer into a string with a size limit. Failures come back in
 * THttpResult::Error, and the public functions turn standard exceptions into such a result too.
 */
#include "platform/net/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "platform/rtl/ini_file.h"

namespace plat {

namespace {

// Must run before the first easy handle is made. call_once lets threads that arrive together wait
// until the one initialisation is done.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One deleter for three kinds of handle; the pointer's type picks the overload, and unique_ptr
// does not call it for null.
struct CurlDeleter {
    void operator()(CURL* C) const { curl_easy_cleanup(C); }
    void operator()(CURLU* U) const { curl_url_cleanup(U); }
    void operator()(curl_slist* L) const { curl_slist_free_all(L); }
};

// The state WriteBody gets through its user pointer. Body is borrowed and must outlive the
// transfer; Overflow tells a stop at the limit from other write errors.
struct TSink {
    std::string* Body;
    size_t Max;
    bool Overflow = false;
};

size_t WriteBody(char* AData, size_t ASize, size_t ACount, void* AUser) {
    auto* sink = static_cast<TSink*>(AUser);
    const size_t n = ASize * ACount;
    // Tested before appending, so Body never grows past Max, while filling it exactly is allowed:
    // with Max 10 and 8 bytes held, 2 more are taken and 3 abort.
    if (sink->Body->size() + n > sink->Max) {
        sink->Overflow = true;
        return 0; // aborts the transfer
    }
    sink->Body->append(AData, n);
    return n;
}

std::string UrlPart(CURLU* AUrl, CURLUPart APart) {
    char* part = nullptr;
    std::string out;
    // A part the URL lacks gives an empty string. The text belongs to libcurl's allocator, hence
    // curl_free, which accepts null.
    if (curl_url_get(AUrl, APart, &part, 0) == CURLUE_OK && part) out = part;
    curl_free(part);
    return out;
}

// Scheme and host of an absolute URL, and its port (the scheme's when none
// is given); false when it does not parse.
bool SplitUrl(const std::string& AUrl, std::string& AScheme, std::string& AHost, std::string* APort = nullptr) {
    std::unique_ptr<CURLU, CurlDeleter> u(curl_url());
    // With no flags set, libcurl does not guess a scheme, so an address without one is refused.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, AUrl.c_str(), 0) != CURLUE_OK) return false;
    // Lower case, because the callers compare scheme and host byte by byte.
    AScheme = LowerCase(UrlPart(u.get(), CURLUPART_SCHEME));
    AHost = LowerCase(UrlPart(u.get(), CURLUPART_HOST));
    if (APort) {
        char* port = nullptr;
        // The flag fills in the scheme's port, so an https address with :443 and one without it
        // both give "443" and count as one origin.
        if (curl_url_get(u.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port) *APort = port;
        curl_free(port);
    }
    return true;
}

bool SameOrigin(const std::string& A, const std::string& B) {
    std::string schemeA, hostA, portA, schemeB, hostB, portB;
    return SplitUrl(A, schemeA, hostA, &portA) && SplitUrl(B, schemeB, hostB, &portB) && schemeA == schemeB &&
           hostA == hostB && portA == portB;
}

bool IsReservedInvalidHost(std::string AHost) {
    // A trailing dot only marks a name as fully qualified, so "x.invalid." is treated as
    // "x.invalid".
    while (!AHost.empty() && AHost.back() == '.')
        AHost.pop_back();
    // The suffix has eight characters with its dot, so "notinvalid" does not match. The host must
    // come in lower case, as SplitUrl gives it.
    return AHost == "invalid" || (AHost.size() > 8 && AHost.compare(AHost.size() - 8, 8, ".invalid") == 0);
}

// The checks every URL of a request (the first and each redirect) must pass.
bool CheckTarget(const std::string& AUrl, std::string& AScheme, std::string& AError) {
    // AScheme is handed back for the caller's check against going from https to http; AError is
    // written only on failure.
    std::string host;
    if (!SplitUrl(AUrl, AScheme, host)) {
        AError = "malformed URL";
        return false;
    }
    if (AScheme != "http" && AScheme != "https") {
        AError = "scheme \"" + AScheme + "\" is not allowed";
        return false;
    }
    if (IsReservedInvalidHost(host)) {
        AError = "host \"" + host + "\" is under the reserved .invalid domain";
        return false;
    }
    return true;
}

struct MimeDeleter {
    void operator()(curl_mime* M) const { curl_mime_free(M); }
};

THttpResult Perform(std::string AUrl, const THttpFields* AForm, const THttpOptions& AOptions,
                    const std::vector<THttpFilePart>* AParts = nullptr) {
    // A form makes a POST, parts make a multipart upload, and neither makes a GET; the callers
    // never pass both.
    THttpResult result;
    std::string scheme;
    if (!CheckTarget(AUrl, scheme, result.Error)) return result;
    GlobalInit();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        result.Error = "no HTTP handle";
        return result;
    }
    CURL* c = curl.get();
    const char* const acceptCharset = "Accept-Charset: utf-8";
    std::unique_ptr<curl_slist, CurlDeleter> headers(curl_slist_append(nullptr, acceptCharset));
    // A header line never takes a line break from the caller.
    auto oneLine = [](std::string AText) {
        for (char& ch : AText)
            if (ch == '\r' || ch == '\n') ch = ' ';
        return AText;
    };
    // The GET that follows a post's 303 sends no form, nor its type.
    std::unique_ptr<curl_slist, CurlDeleter> getHeaders;
    // Appending to a list that has a head leaves the head where it is, so the result can be
    // dropped. Without this line libcurl sends its own form type.
    if (AForm && !AOptions.ContentType.empty())
        curl_slist_append(headers.get(), ("Content-Type: " + oneLine(AOptions.ContentType)).c_str());
    if (!AOptions.UserAgent.empty())
        curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, oneLine(AOptions.UserAgent).c_str());
    std::string body;
    TSink sink{&body, AOptions.MaxBodyBytes};
    char errorText[CURL_ERROR_SIZE] = {};
    // libcurl keeps just the pointer given as CURLOPT_POSTFIELDS, so the text must live through
    // all hops; a 307 or 308 sends it again.
    const std::string formText = AForm ? FormUrlEncode(*AForm) : std::string();
    bool post = AForm != nullptr;

    // Timeouts without signals, which a program with several threads needs.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L); // redirects are checked one by one below
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!AOptions.CaFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, AOptions.CaFile.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, AOptions.ConnectTimeoutMs);
    // This limit counts the connecting phase too, hence the sum: 90000 ms by default. It starts
    // afresh with each hop.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, AOptions.ConnectTimeoutMs + AOptions.ResponseTimeoutMs);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // Refuses an answer whose declared length is too large before its body is read; WriteBody
    // catches those that declare none.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(AOptions.MaxBodyBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    std::unique_ptr<curl_mime, MimeDeleter> mime;
    if (AParts) {
        mime.reset(curl_mime_init(c));
        if (!mime) {
            result.Error = "no multipart form";
            return result;
        }
        for (const THttpFilePart& part : *AParts) {
            curl_mimepart* p = curl_mime_addpart(mime.get());
            // Any failed step ends the request, so a form with a part missing is never sent. The
            // data is copied into the form.
            if (!p || curl_mime_name(p, part.Name.c_str()) != CURLE_OK ||
                curl_mime_filename(p, part.FileName.c_str()) != CURLE_OK ||
                curl_mime_type(p, part.ContentType.empty() ? "application/octet-stream" : part.ContentType.c_str()) !=
                    CURLE_OK ||
                curl_mime_data(p, part.Data.data(), part.Data.size()) != CURLE_OK) {
                result.Error = "multipart form not built";
                return result;
            }
        }
        curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    }

    // Once a 303 has answered the post, it is taken whatever its answer page does.
    bool taken = false;
    // Before a 303 this is a plain failure. Afterwards the same trouble comes back as Ok with
    // status 303, so the caller does not repeat a post that was taken.
    auto fail = [&](std::string AWhy) {
        THttpResult r;
        if (taken) {
            r.Ok = true;
            r.Status = 303;
            r.AnswerPageFailed = true;
            r.Error = "the post was taken; its answer page failed: " + AWhy;
        } else {
            r.Error = std::move(AWhy);
        }
        return r;
    };
    for (int hop = 0;; ++hop) {
        // A redirect's own page would otherwise stand in front of the final body and count towards
        // the limit.
        body.clear();
        errorText[0] = '\0';
        curl_easy_setopt(c, CURLOPT_URL, AUrl.c_str());
        if (mime) {
            // The multipart body stays as set above; it is sent once.
        } else if (post) {
            curl_easy_setopt(c, CURLOPT_POST, 1L);
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, formText.c_str());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(formText.size()));
        } else {
            // Also switches the handle back from POST, so the fetch after a 303 carries no form.
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        }
        const CURLcode rc = curl_easy_perform(c);
        // A stop by WriteBody shows up as a mere write error, so the overflow flag is asked first,
        // then libcurl's detailed text, then the general one for the code.
        if (rc != CURLE_OK)
            return fail(sink.Overflow || rc == CURLE_FILESIZE_EXCEEDED ? std::string("response body too large")
                        : errorText[0]                                 ? std::string(errorText)
                                                                       : std::string(curl_easy_strerror(rc)));
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        // Already made absolute against the current address. The string belongs to the handle, so
        // it is copied before the next transfer.
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
        if (post && !mime && status == 303) taken = true;
        // Whatever is not a redirect to follow ends the loop, errors included: a 404 is Ok with
        // Status 404. An upload's redirect is returned as it came.
        if (status < 300 || status >= 400 || !location || mime) {
            // After a 303 only a 2xx page counts as the answer.
            if (taken && (status < 200 || status >= 300))
                return fail(status == 303 && !location ? "no answer page named" : "HTTP " + std::to_string(status));
            result.Ok = true;
            result.Status = status;
            result.Body = std::move(body);
            return result;
        }
        // hop counts the redirects already followed: with a limit of 5, the sixth one fails.
        if (hop >= AOptions.MaxRedirects) return fail("too many redirects");
        const std::string next = location;
        std::string nextScheme, why;
        if (!CheckTarget(next, nextScheme, why)) return fail("redirect refused: " + why);
        if (scheme == "https" && nextScheme != "https") return fail("redirect refused: https to " + nextScheme);
        if (post) {
            // A form counts as taken by a 2xx answer to the post, or by 303,
            // with which a service that took it sends the browser on to its
            // answer page (fetched without the fields, the page's 2xx being
            // the answer). 301 and 302 move the post somewhere else: a page
            // fetched there would pass for an answer to a post nobody took.
            // 307 and 308 repeat the post, within its site only, so the
            // fields go nowhere they were not sent.
            const std::string where = " (HTTP " + std::to_string(status) + " to " + UrlWithoutQuery(next) + ")";
            if (status == 303) {
                // The remaining hops are an ordinary GET, free to follow any redirect CheckTarget
                // and the https rule allow.
                post = false;
                // libcurl does not copy the list, so getHeaders is declared outside the loop to
                // outlive the transfers.
                getHeaders.reset(curl_slist_append(nullptr, acceptCharset));
                curl_easy_setopt(c, CURLOPT_HTTPHEADER, getHeaders.get());
            } else if (status != 307 && status != 308) {
                return fail("the post was sent elsewhere instead of taken" + where);
            } else if (!SameOrigin(AUrl, next)) {
                return fail("redirect refused: the post would go to another site" + where);
            }
        }
        // The next hop's origin and scheme are compared with this address, not with the first one.
        AUrl = next;
        scheme = nextScheme;
    }
}

std::string Encode(const std::string& AText) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so bytes above 127 give a table index of 0 to 15 from the shift: the UTF-8 bytes
    // C3 A9 become "%C3%A9". A real plus becomes "%2B" and stays distinct from a blank.
    for (unsigned char ch : AText) {
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
            ch == '_' || ch == '.' || ch == '*') {
            out += static_cast<char>(ch);
        } else if (ch == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[ch >> 4];
            out += kHex[ch & 15];
        }
    }
    return out;
}

} // namespace

std::string FormUrlEncode(const THttpFields& AFields) {
    std::string out;
    for (const auto& [name, value] : AFields) {
        // Every pair adds at least "=", so out is empty only before the first. The fields a = "b
        // c" and d = "&" give "a=b+c&d=%26".
        if (!out.empty()) out += '&';
        out += Encode(name) + "=" + Encode(value);
    }
    return out;
}

THttpResult HttpGet(const std::string& AUrl, const THttpOptions& AOptions) {
    try {
        return Perform(AUrl, nullptr, AOptions);
    } catch (const std::exception& e) {
        THttpResult r;
        r.Error = e.what();
        return r;
    }
}

THttpResult HttpPostForm(const std::string& AUrl, const THttpFields& AFields, const THttpOptions& AOptions) {
    try {
        return Perform(AUrl, &AFields, AOptions);
    } catch (const std::exception& e) {
        THttpResult r;
        r.Error = e.what();
        return r;
    }
}

THttpResult HttpPostMultipart(const std::string& AUrl, const std::vector<THttpFilePart>& AParts,
                              const THttpOptions& AOptions) {
    try {
        // No form is passed, so ContentType from the options goes unused and libcurl writes the
        // multipart type with its boundary.
        return Perform(AUrl, nullptr, AOptions, &AParts);
    } catch (const std::exception& e) {
        THttpResult r;
        r.Error = e.what();
        return r;
    }
}

std::string UrlWithoutQuery(const std::string& AUrl) {
    // Cuts at whichever mark comes first: "/p?x=1#y" gives "/p".
    const auto cut = AUrl.find_first_of("?#");
    return cut == std::string::npos ? AUrl : AUrl.substr(0, cut);
}

} // namespace plat

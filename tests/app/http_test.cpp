// HTTP against servers of the test's own on 127.0.0.1: plain and TLS.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <thread>

#include "app/util/utils.h"
#include "platform/net/http.h"
#include "tests/app/app_test_env.h"
#include "tests/support/raw_http_server.h"

namespace {

using namespace app_test;

// A self-signed certificate for 127.0.0.1, written as PEM files.
bool WriteSelfSignedCert(const std::string& ACertFile, const std::string& AKeyFile) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    bool ok = key && cert;
    if (ok) {
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        ok = san && X509_add_ext(cert, san, -1) && X509_sign(cert, key, EVP_sha256()) > 0;
        X509_EXTENSION_free(san);
    }
    if (ok) {
        FILE* c = fopen(ACertFile.c_str(), "wb");
        FILE* k = fopen(AKeyFile.c_str(), "wb");
        ok = c && k && PEM_write_X509(c, cert) && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
        if (c) fclose(c);
        if (k) fclose(k);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

// A server on 127.0.0.1 at a port of the system's choice, stopped on destruction.
class TestServer {
public:
    explicit TestServer(std::unique_ptr<httplib::Server> AServer) : FServer(std::move(AServer)) {}
    ~TestServer() { Stop(); }

    httplib::Server& operator*() { return *FServer; }
    httplib::Server* operator->() { return FServer.get(); }

    void Start() {
        FPort = FServer->bind_to_any_port("127.0.0.1");
        ASSERT_GT(FPort, 0);
        // The socket listens already: requests wait in its backlog until the loop runs.
        FThread = std::thread([this] { FServer->listen_after_bind(); });
        // stop() does nothing until the loop has begun, so wait for that before anything can stop it.
        while (!FServer->is_running())
            std::this_thread::yield();
    }
    void Stop() {
        if (FThread.joinable()) {
            FServer->stop();
            FThread.join();
        }
    }
    std::string Url(const std::string& APath, const char* AScheme = "http") const {
        return std::string(AScheme) + "://127.0.0.1:" + std::to_string(FPort) + APath;
    }

private:
    std::unique_ptr<httplib::Server> FServer;
    int FPort = 0;
    std::thread FThread;
};

class Http : public ::testing::Test {
protected:
    void SetUp() override {
        FEnv.Set("NO_PROXY", "127.0.0.1,localhost").Set("no_proxy", "127.0.0.1,localhost");
        FPlain = std::make_unique<TestServer>(std::make_unique<httplib::Server>());
        auto& s = **FPlain;
        s.Get("/missing", [](const httplib::Request&, httplib::Response& R) {
            R.status = 404;
            R.set_content("<h1>Not here</h1>", "text/html");
        });
        s.Get("/utf8", [this](const httplib::Request& Q, httplib::Response& R) {
            FAcceptCharset = Q.get_header_value("Accept-Charset");
            R.set_content("Grüße – 日本語 ✓", "text/plain; charset=utf-8");
        });
        s.Post("/form", [this](const httplib::Request& Q, httplib::Response& R) {
            FPostBody = Q.body;
            FContentType = Q.get_header_value("Content-Type");
            R.set_content("posted", "text/plain");
        });
        s.Get("/big", [this](const httplib::Request&, httplib::Response& R) {
            R.set_content(std::string(FBigSize, 'x'), "application/octet-stream");
        });
        s.Get("/slow", [this](const httplib::Request&, httplib::Response& R) {
            FRelease.wait();
            R.set_content("late", "text/plain");
        });
        s.Get("/see-nothing", [](const httplib::Request&, httplib::Response& R) { R.status = 303; });
        s.Get("/to-file", [](const httplib::Request&, httplib::Response& R) { R.set_redirect("file:///etc/passwd"); });
        s.Get("/to-ok", [this](const httplib::Request&, httplib::Response& R) { R.set_redirect(FPlain->Url("/ok")); });
        // "/moved-<status>": a post sent on to "/ok" with that status.
        s.Post(R"(/moved-(\d+))", [this](const httplib::Request& Q, httplib::Response& R) {
            R.set_redirect(FPlain->Url("/ok"), std::stoi(Q.matches[1]));
        });
        for (int status : {307, 308})
            s.Post("/keep-" + std::to_string(status), [this, status](const httplib::Request&, httplib::Response& R) {
                R.set_redirect(FPlain->Url("/form"), status);
            });
        s.Post("/away",
               [](const httplib::Request&, httplib::Response& R) { R.set_redirect("http://localhost:1/form", 307); });
        // "/taken-to?page=<url>": a post taken and sent on to that page (none: no Location).
        s.Post("/taken-to", [](const httplib::Request& Q, httplib::Response& R) {
            R.status = 303;
            if (Q.has_param("page")) R.set_header("Location", Q.get_param_value("page"));
            R.set_content("see the page", "text/plain");
        });
        s.Get("/ok", [this](const httplib::Request& Q, httplib::Response& R) {
            FOkRequest = Q.method + " " + Q.body + "|" + Q.get_header_value("Content-Type");
            R.set_content("plain ok", "text/plain");
        });
        FPlain->Start();
    }
    void TearDown() override {
        FReleasePromise.set_value();
        FPlain.reset();
    }

    ScopedEnv FEnv;
    std::unique_ptr<TestServer> FPlain;
    std::string FAcceptCharset, FPostBody, FContentType, FOkRequest;
    size_t FBigSize = 0;
    std::promise<void> FReleasePromise;
    std::shared_future<void> FRelease = FReleasePromise.get_future().share();
};

TEST_F(Http, AnswersOfAnyStatusComeBackAsUtf8) {
    EXPECT_EQ(app::HttpGetText(FPlain->Url("/missing")), "<h1>Not here</h1>");
    EXPECT_EQ(app::HttpGetText(FPlain->Url("/utf8")), "Grüße – 日本語 ✓");
    EXPECT_EQ(FAcceptCharset, "utf-8");
}

TEST_F(Http, PostSendsFieldsInOrderUrlEncoded) {
    const std::vector<std::string> fields = {"z=a&b", "a=x=y", "text=two words", "name=ü", "msg=line1\r\nline2",
                                             "empty="};
    EXPECT_EQ(app::HttpPostForm(FPlain->Url("/form"), fields), "posted");
    EXPECT_EQ(FPostBody, "z=a%26b&a=x%3Dy&text=two+words&name=%C3%BC&msg=line1%0D%0Aline2&empty=");
    EXPECT_EQ(FContentType, "application/x-www-form-urlencoded");
}

// A post counts only where it was taken: 303 says the service took it and
// sends on to its answer page, fetched with a plain GET (no fields); 301 and
// 302 are no answer to it and fetch nothing; 307 and 308 repeat it within
// its site and nowhere else.
TEST_F(Http, APostFollowsASeeOtherAndARepeatWithinItsSiteOnly) {
    const plat::THttpFields fields = {{"a", "1"}};
    struct TCase {
        const char* Path;
        const char* Error; // empty: answered
        std::string Body;  // the answer's
        std::string Ok;    // what "/ok" saw
        std::string Posted;
    };
    const TCase cases[] = {
        {"/moved-303", "", "plain ok", "GET |", ""},
        {"/moved-302", "sent elsewhere instead of taken (HTTP 302 to ", "", "", ""},
        {"/moved-301", "sent elsewhere instead of taken (HTTP 301 to ", "", "", ""},
        {"/keep-307", "", "posted", "", "a=1"},
        {"/keep-308", "", "posted", "", "a=1"},
        {"/away", "the post would go to another site", "", "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        FOkRequest.clear();
        FPostBody.clear();
        const auto r = plat::HttpPostForm(FPlain->Url(c.Path), fields);
        if (*c.Error) {
            EXPECT_FALSE(r.Ok);
            EXPECT_NE(r.Error.find(c.Error), std::string::npos) << r.Error;
            EXPECT_EQ(app::HttpPostForm(FPlain->Url(c.Path), {"a=1"}), "");
        } else {
            EXPECT_TRUE(r.Ok) << r.Error;
            EXPECT_EQ(r.Status, 200);
            EXPECT_EQ(r.Body, c.Body);
        }
        EXPECT_EQ(FOkRequest, c.Ok);
        EXPECT_EQ(FPostBody, c.Posted);
    }
}

// A 303 says the service took the post: whatever then becomes of the answer
// page (an error status, nothing listening, a refused address, too big, no
// page named), the post stays taken, with no body and the page's failure in
// the error, so that nobody sends it again.
TEST_F(Http, APostTakenWithASeeOtherStaysTakenWhenItsPageFails) {
    const std::string closed = "http://127.0.0.1:" + std::to_string(test_support::ClosedPort()) + "/page";
    FBigSize = (8u << 20) + 1;
    struct TCase {
        const char* Name;
        std::string Page; // empty: none named
        const char* Error;
    };
    const TCase cases[] = {
        {"a page that is gone", FPlain->Url("/missing"), "HTTP 404"},
        {"nothing listening", closed, "onnect"},
        {"a file address", "file:///etc/passwd", "redirect refused"},
        {"a page too big", FPlain->Url("/big"), "response body too large"},
        {"no page named", "", "no answer page named"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string url =
            FPlain->Url("/taken-to") + (c.Page.empty() ? "" : "?" + plat::FormUrlEncode({{"page", c.Page}}));
        const plat::THttpResult r = plat::HttpPostForm(url, {{"a", "1"}});
        EXPECT_TRUE(r.Ok) << r.Error;
        EXPECT_TRUE(r.AnswerPageFailed);
        EXPECT_EQ(r.Status, 303);
        EXPECT_EQ(r.Body, "");
        EXPECT_NE(r.Error.find(c.Error), std::string::npos) << r.Error;
        EXPECT_EQ(app::HttpFailureReason(r), "");
        EXPECT_EQ(app::HttpPostForm(url, {"a=1"}), "");
    }
    // Its page answered: the page's answer, as ever.
    const plat::THttpResult r = plat::HttpPostForm(FPlain->Url("/taken-to?page=") + FPlain->Url("/ok"), {{"a", "1"}});
    EXPECT_TRUE(r.Ok) << r.Error;
    EXPECT_FALSE(r.AnswerPageFailed);
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, "plain ok");
    // A GET is never taken: a 303 there without a page is its answer.
    EXPECT_NE(app::HttpFailureReason(plat::HttpGet(FPlain->Url("/see-nothing"))), "");
}

TEST_F(Http, FailuresGiveEmptyText) {
    // A port where nothing listens: bound, never listening, so the connection is refused.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
    EXPECT_EQ(app::HttpGetText(refused), "");
    close(fd);

    plat::THttpOptions quick = app::DefaultHttpOptions();
    quick.ConnectTimeoutMs = 200;
    quick.ResponseTimeoutMs = 200;
    EXPECT_EQ(app::HttpGetText(FPlain->Url("/slow"), quick), "");
    EXPECT_NE(plat::HttpGet(FPlain->Url("/slow"), quick).Error, "");

    // The cap: exactly 8 MiB passes, one byte more fails.
    FBigSize = 8u << 20;
    EXPECT_EQ(app::HttpGetText(FPlain->Url("/big")).size(), FBigSize);
    FBigSize += 1;
    EXPECT_EQ(app::HttpGetText(FPlain->Url("/big")), "");
    EXPECT_EQ(plat::HttpGet(FPlain->Url("/big")).Error, "response body too large");
}

TEST_F(Http, RedirectsOnlyToWebAddresses) {
    EXPECT_EQ(app::HttpGetText(FPlain->Url("/to-ok")), "plain ok");
    const auto r = plat::HttpGet(FPlain->Url("/to-file"));
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find("redirect refused"), std::string::npos) << r.Error;
}

TEST_F(Http, InvalidHostsFailWithoutLookup) {
    for (const char* url :
         {"https://update.pallo.invalid/getinfo.php?p=1", "http://INVALID./", "https://a.b.Invalid"}) {
        const auto r = plat::HttpGet(url);
        EXPECT_FALSE(r.Ok);
        EXPECT_NE(r.Error.find("reserved .invalid domain"), std::string::npos) << url << ": " << r.Error;
    }
    for (const char* url : {"ftp://127.0.0.1/", "file:///etc/passwd", "not a url"})
        EXPECT_FALSE(plat::HttpGet(url).Ok) << url;
}

TEST_F(Http, TlsPeerMustBeTrusted) {
    const std::string folder = Folder();
    const std::string cert = folder + "cert.pem", key = folder + "key.pem";
    ASSERT_TRUE(WriteSelfSignedCert(cert, key));
    TestServer tls(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()));
    tls->Get("/secure", [](const httplib::Request&, httplib::Response& R) { R.set_content("secure", "text/plain"); });
    tls->Get("/down", [this](const httplib::Request&, httplib::Response& R) { R.set_redirect(FPlain->Url("/ok")); });
    tls.Start();

    // Self-signed: refused.
    EXPECT_EQ(app::HttpGetText(tls.Url("/secure", "https")), "");
    const auto refused = plat::HttpGet(tls.Url("/secure", "https"));
    EXPECT_FALSE(refused.Ok);

    // Trusted for this test only, the same server answers, which shows the refusal was the trust.
    plat::THttpOptions trusted = app::DefaultHttpOptions();
    trusted.CaFile = cert;
    EXPECT_EQ(app::HttpGetText(tls.Url("/secure", "https"), trusted), "secure");

    // Never from https down to http.
    const auto down = plat::HttpGet(tls.Url("/down", "https"), trusted);
    EXPECT_FALSE(down.Ok);
    EXPECT_NE(down.Error.find("https to http"), std::string::npos) << down.Error;
}

} // namespace

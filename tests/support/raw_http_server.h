// A small HTTP/1.1 server on 127.0.0.1 for tests of the online services: it
// keeps every request exactly as it arrived (header lines byte for byte, so a
// trailing blank in a value shows) and answers from the test's handler, one
// connection at a time, closing each after its answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

struct TRawRequest {
    std::string Method, Target, Body;
    std::vector<std::string> HeaderLines; // "Name: value" as sent
    // The value of the first header named so (case-insensitive), untrimmed at its end.
    std::string Header(const std::string& AName) const {
        for (const std::string& line : HeaderLines) {
            const auto colon = line.find(':');
            // Comparing lengths first rejects most names cheaply and keeps the index into AName
            // within range in the loop below.
            if (colon == std::string::npos || colon != AName.size()) continue;
            bool same = true;
            for (size_t i = 0; i < colon && same; ++i)
                same = std::tolower(static_cast<unsigned char>(line[i])) ==
                       std::tolower(static_cast<unsigned char>(AName[i]));
            if (!same) continue;
            // Only the blanks before the value are skipped: "Name:  a " yields "a " with its last
            // blank kept.
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ')
                ++v;
            return line.substr(v);
        }
        return {};
    }
    // The target's path without the query.
    std::string Path() const { return Target.substr(0, Target.find('?')); }
};

// As built by default it is a 200 with an empty body, which is also what Serve sends when there is
// no handler.
struct TRawAnswer {
    int Status = 200;
    std::string Body;
    std::string ContentType = "text/plain; charset=utf-8";
    std::vector<std::string> Headers = {}; // more lines "Name: value" (a redirect's Location)
};

// A TCP socket bound to a free port on 127.0.0.1; APort gets the port.
inline int BoundLoopbackSocket(int& APort) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, which asks the system to pick a free one; getsockname then reads back
    // which it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    APort = ntohs(a.sin_port);
    return s;
}

// The constructor starts one thread that accepts, reads, calls the handler and answers. The test's
// thread shares only the request list with it, guarded by FLock, and the stop flag. The handler
// runs on the server's thread, so whatever it shares with the test needs its own protection.
class TRawHttpServer {
public:
    using THandler = std::function<TRawAnswer(const TRawRequest&)>;

    explicit TRawHttpServer(THandler AHandler) : FHandler(std::move(AHandler)) {
        FSocket = BoundLoopbackSocket(FPort);
        ::listen(FSocket, 16);
        // The socket already listens here, so a client may connect as soon as the constructor
        // returns, even before the thread first runs.
        FThread = std::thread([this] { Loop(); });
    }
    ~TRawHttpServer() {
        // An idle loop notices the flag within 50 ms, but a request in progress is served to its
        // end first. The socket is closed only after the join, since the loop still polls it until
        // then.
        FStop = true;
        FThread.join();
        ::close(FSocket);
    }
    TRawHttpServer(const TRawHttpServer&) = delete;
    TRawHttpServer& operator=(const TRawHttpServer&) = delete;

    int Port() const { return FPort; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(FPort); }

    // Hands out a copy, so the test can walk it while further requests arrive.
    std::vector<TRawRequest> Requests() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FRequests;
    }
    // Waits until ACount requests have been answered; false after ATimeoutMs.
    bool WaitForRequests(size_t ACount, int ATimeoutMs = 10000) const {
        std::unique_lock<std::mutex> lock(FLock);
        // ACount is the total since the server started, not the number of new requests; if it is
        // already reached, the call returns at once.
        return FCond.wait_for(lock, std::chrono::milliseconds(ATimeoutMs), [&] { return FRequests.size() >= ACount; });
    }

private:
    void Loop() {
        while (!FStop) {
            pollfd p{FSocket, POLLIN, 0};
            // The short timeout is what lets the loop look at FStop when nobody connects.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            Serve(c);
            ::close(c);
        }
    }
    // Reads one request, answers it and records it. A client that closes, or sends nothing for 5
    // s, before its header is complete gets no answer and leaves no record.
    void Serve(int C) {
        std::string data;
        char buf[4096];
        size_t headEnd = std::string::npos;
        while (headEnd == std::string::npos) {
            pollfd p{C, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return;
            const ssize_t n = ::recv(C, buf, sizeof buf, 0);
            if (n <= 0) return;
            data.append(buf, static_cast<size_t>(n));
            // The whole text is searched again after each read, because the blank line may be
            // split between two reads.
            headEnd = data.find("\r\n\r\n");
        }
        TRawRequest r;
        std::vector<std::string> lines;
        // The last header line ends where the blank line's mark begins: for "GET / HTTP/1.1" and
        // "A: b" headEnd is 20, the second line covers 16 to 20, and at becomes 22, which ends the
        // loop.
        for (size_t at = 0; at < headEnd;) {
            const size_t e = data.find("\r\n", at);
            lines.push_back(data.substr(at, e - at));
            at = e + 2;
        }
        if (lines.empty()) return;
        // First and last blank, so a target that itself holds blanks arrives whole.
        const size_t s1 = lines[0].find(' '), s2 = lines[0].rfind(' ');
        r.Method = lines[0].substr(0, s1);
        r.Target = lines[0].substr(s1 + 1, s2 - s1 - 1);
        r.HeaderLines.assign(lines.begin() + 1, lines.end());
        const std::string lenText = r.Header("Content-Length");
        const size_t len = lenText.empty() ? 0 : std::stoul(lenText);
        // Bytes read past the header already belong to the body; the loop below fetches only the
        // rest.
        r.Body = data.substr(headEnd + 4);
        while (r.Body.size() < len) {
            pollfd p{C, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            const ssize_t n = ::recv(C, buf, sizeof buf, 0);
            if (n <= 0) break;
            r.Body.append(buf, static_cast<size_t>(n));
        }
        // Called without FLock held, so a handler may call Requests(), which does not yet contain
        // the current request.
        const TRawAnswer a = FHandler ? FHandler(r) : TRawAnswer{};
        std::string more;
        for (const std::string& h : a.Headers)
            more += h + "\r\n";
        // Length and connection lines are written here, so a test's own Headers should not repeat
        // them.
        const std::string out = "HTTP/1.1 " + std::to_string(a.Status) + " X\r\nContent-Type: " + a.ContentType +
                                "\r\nContent-Length: " + std::to_string(a.Body.size()) + "\r\n" + more +
                                "Connection: close\r\n\r\n" + a.Body;
        // send may take only part of the data; MSG_NOSIGNAL turns a client that has left into an
        // error instead of a SIGPIPE.
        for (size_t sent = 0; sent < out.size();) {
            const ssize_t n = ::send(C, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        {
            // Recorded after the answer is sent, so a client can hold its answer before the
            // request shows in Requests(). Tests use WaitForRequests to bridge that gap.
            std::lock_guard<std::mutex> lock(FLock);
            FRequests.push_back(std::move(r));
        }
        FCond.notify_all();
    }

    THandler FHandler;
    int FSocket = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
    mutable std::mutex FLock;
    mutable std::condition_variable FCond;
    std::vector<TRawRequest> FRequests;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed).
inline int ClosedPort() {
    int port = 0;
    ::close(BoundLoopbackSocket(port));
    return port;
}

// A service that takes connections and never answers a byte.
class TSilentListener {
public:
    // Without an accept the system still completes connections from the backlog, so clients
    // connect and then wait. FPort must stay declared before FSocket: its initialiser runs first,
    // and the bound port is then stored over the 0.
    TSilentListener() : FSocket(BoundLoopbackSocket(FPort)) { ::listen(FSocket, 4); }
    ~TSilentListener() { ::close(FSocket); }
    TSilentListener(const TSilentListener&) = delete;
    TSilentListener& operator=(const TSilentListener&) = delete;
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(FPort); }

private:
    int FPort = 0;
    int FSocket = -1;
};

} // namespace test_support

// A support service of the tests' own on 127.0.0.1: the unread poll answers
// what the test set, uploads are recorded (and may be held until released),
// and any other page of the support path is a small HTML page.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace app_test {

// Runs an httplib server on a thread of its own, so the handlers work on server threads while the
// test calls in from its own. A request is recorded under FLock before it is answered, and
// FChanged signals both the arrival of an upload and a release. Because an upload is recorded
// before its handler blocks on Hold, a test can wait for the arrival, look at what was sent and
// then call Release to let the answer go out.
class TSupportServer {
public:
    struct TUpload {
        std::string Field, FileName, ContentType, Data, UserAgent;
        bool HasFile = false;
    };

    TSupportServer() {
        FServer.Get("/pallosoft_feedback/index.php", [this](const httplib::Request& Q, httplib::Response& R) {
            std::lock_guard<std::mutex> lock(FLock);
            // The target keeps the query as it was sent, still percent-encoded, so a test can
            // compare the exact address.
            Gets.push_back(Q.target);
            if (Q.get_param_value("to") == "fetch-unread-message") {
                R.set_content(UnreadAnswer, "application/json");
            } else {
                R.set_content(PageHtml.empty()
                                  ? "<!doctype html><title>" + Q.get_param_value("to") + "</title><p>support"
                                  : PageHtml,
                              "text/html");
            }
        });
        FServer.Post("/pallosoft_feedback/index.php", [this](const httplib::Request& Q, httplib::Response& R) {
            TUpload u;
            u.UserAgent = Q.get_header_value("User-Agent");
            u.HasFile = Q.has_file("file");
            if (u.HasFile) {
                const auto f = Q.get_file_value("file");
                u.Field = f.name;
                u.FileName = f.filename;
                u.ContentType = f.content_type;
                u.Data = f.content;
            }
            // Taken after the upload is copied out; the wait below gives the lock up, so a held
            // upload does not block the counts or other requests.
            std::unique_lock<std::mutex> lock(FLock);
            Uploads.push_back(std::move(u));
            ++FArrived;
            FChanged.notify_all();
            FChanged.wait(lock, [this] { return !Hold; });
            // Read after the hold, so a held upload gets the answer text in place at its release.
            R.set_content(UploadAnswer, "application/json");
        });
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        // The constructor returns once the server runs, so requests may follow at once.
        while (!FServer.is_running())
            std::this_thread::yield();
    }
    ~TSupportServer() {
        // Must come before stop and join: a handler still waiting on Hold would keep the listening
        // thread from ending.
        Release();
        FServer.stop();
        FThread.join();
    }

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(FPort); }
    std::string Page() const { return Base() + "/pallosoft_feedback/index.php"; }

    // Lets held uploads answer.
    void Release() {
        std::lock_guard<std::mutex> lock(FLock);
        Hold = false;
        FChanged.notify_all();
    }
    // Waits until N uploads arrived in all.
    bool WaitUploads(int N, int TimeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(FLock);
        // FArrived counts from construction and does not go back, so the wait for a second upload
        // asks for 2.
        return FChanged.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] { return FArrived >= N; });
    }
    int UploadCount() {
        std::lock_guard<std::mutex> lock(FLock);
        return FArrived;
    }
    std::vector<TUpload> UploadsSeen() {
        std::lock_guard<std::mutex> lock(FLock);
        return Uploads;
    }
    std::vector<std::string> GetsSeen() {
        std::lock_guard<std::mutex> lock(FLock);
        return Gets;
    }

    // Set before the requests come.
    std::string UnreadAnswer = "[]";
    std::string UploadAnswer = "{\"ok\":1}";
    std::string PageHtml;
    bool Hold = false;

private:
    httplib::Server FServer;
    int FPort = 0;
    std::thread FThread;
    std::mutex FLock;
    std::condition_variable FChanged;
    int FArrived = 0;
    std::vector<TUpload> Uploads;
    std::vector<std::string> Gets;
};

} // namespace app_test

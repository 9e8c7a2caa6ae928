// One upload of a file to the support service as a multipart form, on a
// thread of its own.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/http.h"

namespace app {

inline constexpr const char* kUploadUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; Maxthon)";

// The part's content type by the file's extension.
std::string UploadContentType(const std::string& AFileName);

class TUploadThread {
public:
    TUploadThread() = default;
    ~TUploadThread();
    TUploadThread(const TUploadThread&) = delete;
    TUploadThread& operator=(const TUploadThread&) = delete;

    // Reads the file into a part named Key (at most kMaxUploadBytes are
    // read); raises plat::Exception when it cannot be read.
    void AddFile(const std::string& Key, const std::string& FileName);
    // Starts the thread posting the parts to Url.
    void UpLoad(const std::string& Url);
    // The whole answer (after the end), as UTF-8.
    std::string GetResult() const { return FResult; }
    void WaitFor();
    bool Finished() const { return FFinished; }

    // On the upload thread, before the request.
    std::function<void()> OnBeginUpload;
    // On the upload thread, when the request failed.
    std::function<void()> OnUploadError;
    // Queued to the UI thread at the end, with the answer (empty on failure).
    std::function<void(const std::string& Result)> OnEndUpload;

private:
    void Execute();
    std::string FUrl;
    std::vector<plat::THttpFilePart> FS;
    std::string FResult;
    std::thread FThread;
    std::atomic<bool> FFinished{false};
};

} // namespace app

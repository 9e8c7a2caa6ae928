/*
 * Loads files into memory as parts of a multipart form and posts them on a separate thread.
 * AddFile runs on the caller's thread and throws there, so a bad file is known before any request
 * starts; UpLoad then starts the thread, which sends the parts and queues the end callback. The
 * parts, the address and the callbacks are shared without a lock, so set them before UpLoad and
 * leave them alone until WaitFor has returned.
 */
#include "app/services/upload_file.h"

#include <fstream>
#include <iterator>

#include "app/services/support_centre.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/encoding.h"
#include "platform/rtl/ini_file.h"
#include "platform/rtl/main_thread.h"

namespace app {

std::string UploadContentType(const std::string& AFileName) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {".png", "image/png"},           {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},         {".gif", "image/gif"},
        {".bmp", "image/bmp"},           {".zip", "application/zip"},
        {".rar", "application/vnd.rar"}, {".7z", "application/x-7z-compressed"},
        {".txt", "text/plain"},
    };
    const auto slash = AFileName.find_last_of('/');
    const auto dot = AFileName.find_last_of('.');
    // A dot counts only after the last slash: "/a.b/file" has no extension and gets the fallback
    // type.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        const std::string ext = plat::LowerCase(AFileName.substr(dot));
        for (const auto& [e, type] : kTypes)
            if (ext == e) return type;
    }
    return "application/octet-stream";
}

TUploadThread::~TUploadThread() {
    WaitFor();
}

void TUploadThread::AddFile(const std::string& Key, const std::string& FileName) {
    std::ifstream in(FileName, std::ios::binary);
    if (!in) throw plat::Exception("cannot open " + FileName);
    std::string data;
    // One byte more than the limit is asked for: a file of exactly 5242880 bytes passes, while a
    // count of 5242881 shows a larger one without reading the rest.
    data.resize(static_cast<size_t>(kMaxUploadBytes) + 1);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    // A file shorter than the buffer sets the stream's eof and fail bits, so only bad() tells a
    // real read error.
    if (in.bad()) throw plat::Exception("cannot read " + FileName);
    const auto got = static_cast<size_t>(in.gcount());
    // It grew after its size was checked: the limit holds for what is sent.
    if (got > static_cast<size_t>(kMaxUploadBytes)) throw plat::Exception(FileName + " is too large");
    data.resize(got);
    const auto slash = FileName.find_last_of('/');
    FS.push_back({Key, slash == std::string::npos ? FileName : FileName.substr(slash + 1), UploadContentType(FileName),
                  std::move(data)});
}

void TUploadThread::UpLoad(const std::string& Url) {
    FUrl = Url;
    FThread = std::thread([this] { Execute(); });
}

void TUploadThread::WaitFor() {
    // A thread that joins itself gets an exception, hence the check of the id.
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TUploadThread::Execute() {
    try {
        if (OnBeginUpload) OnBeginUpload();
        plat::THttpOptions options;
        options.ConnectTimeoutMs = 60000;
        options.ResponseTimeoutMs = 10000;
        options.MaxBodyBytes = 1u << 20;
        options.UserAgent = kUploadUserAgent;
        const plat::THttpResult r = plat::HttpPostMultipart(FUrl, FS, options);
        // An error status counts as a failed upload, whatever its page says.
        if (r.Ok && r.Status < 400)
            FResult = plat::SanitizeUtf8(r.Body);
        else if (OnUploadError)
            OnUploadError();
        FS.clear();
        if (OnEndUpload) {
            // The callback and the answer are copied into the queued call, which may run after
            // this object is gone.
            auto end = OnEndUpload;
            plat::Queue([end, result = FResult] { end(result); });
        }
    } catch (...) {
        // Nothing leaves the thread; the page hears of the failure through the end call.
        if (OnEndUpload) {
            auto end = OnEndUpload;
            plat::Queue([end] { end({}); });
        }
    }
    FFinished = true;
}

} // namespace app

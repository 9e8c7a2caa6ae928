/*
 * Fetches the update information and the news list on worker threads and reads both answers
 * leniently. TCheckUpdate downloads and parses within its thread, keeps the answer in a temporary
 * INI file and passes the results to OnFinish through Synchronize. TGetNews just fetches in
 * Execute and then sends WM_NEWS_READY with itself as the payload; DoFinish and NewsError parse
 * the stored text when they are called. Both classes rely on ParseAnswer, whose discarded value
 * fails their is_object tests.
 */
#include "app/services/check_new_thread.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/language.h"
#include "app/main_form.h"
#include "app/services/service_urls.h"
#include "app/util/utils.h"
#include "platform/rtl/encoding.h"
#include "platform/rtl/ini_file.h"

namespace app {

using nlohmann::json;

namespace {

// Numbers may come as JSON numbers or as decimal text.
int JsonInt(const json& AValue) {
    // Out of range is refused like a word: casting it would be undefined.
    auto inRange = [](double V) { return V >= INT_MIN && V <= INT_MAX; };
    // Unsigned comes first because is_number_integer is true for it as well, and a value such as
    // 18446744073709551615 would turn into -1 when read as long long.
    if (AValue.is_number_unsigned()) {
        const auto v = AValue.get<unsigned long long>();
        if (v > static_cast<unsigned long long>(INT_MAX)) throw std::out_of_range("number too large");
        return static_cast<int>(v);
    }
    if (AValue.is_number_integer()) {
        const auto v = AValue.get<long long>();
        if (v < INT_MIN || v > INT_MAX) throw std::out_of_range("number too large");
        return static_cast<int>(v);
    }
    if (AValue.is_number()) {
        const double v = AValue.get<double>();
        if (!inRange(v)) throw std::out_of_range("number too large");
        // The cast drops the fraction, so 2.9 becomes 2.
        return static_cast<int>(v);
    }
    // stoi reads leading digits and throws when there are none: "12abc" gives 12, while an empty
    // text throws.
    if (AValue.is_string()) return std::stoi(AValue.get<std::string>());
    if (AValue.is_boolean()) return AValue.get<bool>() ? 1 : 0;
    throw std::invalid_argument("not a number");
}

std::string JsonText(const json& AValue) {
    if (AValue.is_string()) return AValue.get<std::string>();
    if (AValue.is_number_integer()) return std::to_string(AValue.get<long long>());
    if (AValue.is_null()) return {};
    return AValue.dump();
}

std::string TextOf(const json& AObject, const char* AKey) {
    auto it = AObject.find(AKey);
    // A missing key and a null value both give an empty text, whereas IntOf throws for either.
    return it == AObject.end() ? std::string() : JsonText(*it);
}

int IntOf(const json& AObject, const char* AKey) {
    auto it = AObject.find(AKey);
    if (it == AObject.end()) throw std::invalid_argument(std::string("no ") + AKey);
    return JsonInt(*it);
}

// Values are rendered by recursion (dump), a stack frame per level: an answer
// nested deeper than any real one is refused before it is parsed.
constexpr int kMaxAnswerDepth = 64;

// Counts open brackets outside strings without parsing: with AMax 1, "[[1]]" is refused at the
// second bracket. Mismatched brackets are left for the parser to reject.
bool NestingWithin(const std::string& AText, int AMax) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < AText.size(); ++i) {
        const char ch = AText[i];
        if (inString) {
            // Steps over the escaped character, so an escaped quote does not end the string and
            // brackets after it are not counted.
            if (ch == '\\')
                ++i;
            else if (ch == '"')
                inString = false;
        } else if (ch == '"') {
            inString = true;
        } else if (ch == '[' || ch == '{') {
            if (++depth > AMax) return false;
        } else if (ch == ']' || ch == '}') {
            --depth;
        }
    }
    return true;
}

// A discarded value when the answer is not JSON or nests too deep.
json ParseAnswer(const std::string& AText) {
    if (!NestingWithin(AText, kMaxAnswerDepth)) return json(json::value_t::discarded);
    return json::parse(AText, nullptr, false);
}

std::vector<std::string> SplitLines(const std::string& AText) {
    std::vector<std::string> lines;
    std::string cur;
    for (size_t i = 0; i < AText.size(); ++i) {
        const char ch = AText[i];
        if (ch == '\r' || ch == '\n') {
            lines.push_back(cur);
            cur.clear();
            // CR LF counts as one break. Blank lines in between are kept, but a break at the very
            // end adds no empty line.
            if (ch == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
        } else {
            cur += ch;
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

std::vector<std::string> SplitAt(const std::string& AText, char ASep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = AText.find(ASep, start);
        // Empty parts are kept: "a,,b" gives three parts, and an empty text gives one empty part
        // rather than none.
        parts.push_back(AText.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

} // namespace

// ---------------------------------------------------------------------------
// Update check

TCheckUpdate::TCheckUpdate(int BuildNumber, const std::string& URL)
    : HttpOptions(DefaultHttpOptions()), FCurBuild(BuildNumber), FCheckURL(URL) {
    // The object deletes itself after Execute, so results have to be taken in OnFinish and the
    // pointer not used later.
    SetFreeOnTerminate(true);
}

void TCheckUpdate::CheckNow() {
    FInfoData = HttpGetText(FCheckURL, HttpOptions);
    ParseInfo();
}

// FInfoData enters as the answer's text and leaves as the path of the file written from it. If
// writing fails, the file is deleted and the text stays; if no file can be made, it becomes the
// temporary folder's path.
void TCheckUpdate::ParseInfo() {
    if (FInfoData.empty()) return;
    const json doc = ParseAnswer(FInfoData);
    if (!doc.is_object() || !doc.contains("stopped")) return;
    try {
        // FCurBuild takes the offered build only when "stopped" is 0; otherwise OnFinish gets the
        // build number passed to the constructor. A missing "build" throws and skips the rest.
        if (IntOf(doc, "stopped") == 0) FCurBuild = IntOf(doc, "build");
        auto force = doc.find("forceupdate");
        fForceUpdate = force != doc.end() && JsonInt(*force) == 1;
        FBlogUrl = TextOf(doc, "blog_url");
        FDownLoadUrl = TextOf(doc, "url");
        FVerInfo = SplitLines(TextOf(doc, "update_info"));
        // Kept as the program's other INI files: UTF-8, owner only.
        std::string file;
        const int fd = MakeTempFile("", ".ini", file, 8);
        if (fd < 0) {
            FInfoData = GetTempDir();
            return;
        }
        std::string text;
        for (const std::string& line : SplitLines(FInfoData))
            text += line + "\n";
        const char* p = text.data();
        size_t left = text.size();
        bool ok = true;
        while (left > 0) {
            // write may accept only part of the data, so the loop continues from where it stopped.
            const ssize_t n = ::write(fd, p, left);
            if (n <= 0) {
                ok = false;
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        ::close(fd);
        if (ok)
            FInfoData = file;
        else
            DeleteFileForce(file);
    } catch (...) {
        // What was read so far goes to OnFinish.
    }
}

void TCheckUpdate::Execute() {
    // Idle priority: the check never competes with the user's conversions.
    sched_param param{};
    // SCHED_IDLE requires priority 0, which the zeroed param supplies. The result is ignored: if
    // the call fails, the check just runs at its former priority.
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
    FBusy = true;
    if (OnBegin) Synchronize([this] { OnBegin(this); });
    try {
        CheckNow();
    } catch (...) {
    }
    // Reached after a failed download or parse too, since the exceptions are swallowed above; the
    // handler gets whatever the fields hold by then.
    if (OnFinish)
        Synchronize(
            [this] { OnFinish(this, FInfoData, FVerInfo, FDownLoadUrl, FCurBuild, FBlogUrl, fForceUpdate, nullptr); });
    FBusy = false;
}

// ---------------------------------------------------------------------------
// News

bool TryNewsDate(const std::string& AText, plat::TDateTime& ADate) {
    int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0, used = 0;
    const std::string t = plat::Trim(AText);
    // The %n stores how many characters the date took, as days and months may have one digit:
    // "2024-3-5 10:30" sets used to 8 and leaves "10:30" as the rest.
    if (std::sscanf(t.c_str(), "%4d-%2d-%2d%n", &y, &m, &d, &used) != 3) return false;
    plat::TDateTime date = 0, time = 0;
    if (!plat::TryEncodeDate(y, m, d, date)) return false;
    std::string rest = plat::Trim(t.substr(static_cast<size_t>(used)));
    if (!rest.empty()) {
        int n = std::sscanf(rest.c_str(), "%2d:%2d:%2d", &hh, &mm, &ss);
        // A time needs at least hours and minutes; "10" alone makes the whole text fail. ADate is
        // written only on success.
        if (n < 2 || !plat::TryEncodeTime(hh, mm, n == 3 ? ss : 0, 0, time)) return false;
    }
    ADate = date + time;
    return true;
}

TGetNews::TGetNews(plat::HWND AWnd, int APid, const std::string& AMsgIDs)
    : HttpOptions(DefaultHttpOptions()),
      FNewsUrl(ServiceBaseUrl(TPalloService::psNews) + "/messages/index.php?to=checknews&pid=" + std::to_string(APid)),
      FMsgIDs(AMsgIDs), FWnd(AWnd) {}

void TGetNews::Execute() {
    FBusy = true;
    try {
        FFetch = plat::HttpGet(FNewsUrl, HttpOptions);
        // The query may carry the installation's GUID: it stays out of the log.
        if (!FFetch.Ok) DebugOut("%s %s", plat::UrlWithoutQuery(FNewsUrl).c_str(), FFetch.Error.c_str());
        // A failed fetch leaves FMsg empty, which DoFinish reads as no news; FFetch is kept
        // without its body so that NewsError can still give the reason.
        FMsg = HttpFailureReason(FFetch).empty() ? plat::SanitizeUtf8(FFetch.Body) : std::string();
        FFetch.Body.clear();
    } catch (const std::exception& e) {
        FFetch = {};
        FFetch.Error = e.what();
        FMsg.clear();
    }
    // Cleared before the message goes out, so its receiver already finds the fetch finished.
    FBusy = false;
    plat::SendMessage(FWnd, WM_NEWS_READY, reinterpret_cast<plat::WPARAM>(this), 0);
}

TNewsResult TGetNews::DoFinish() const {
    TNewsResult result;
    if (FMsg.empty()) return result;
    const json doc = ParseAnswer(FMsg);
    if (!doc.is_object()) return result;
    const std::string servertime = TextOf(doc, "servertime");
    if (servertime.empty()) return result;
    plat::TDateTime today = 0;
    // An unreadable server time falls back to the local clock, while a missing one has already
    // ended the method with an empty list.
    if (!TryNewsDate(servertime, today)) today = plat::Now();
    // The server's day: an item expiring on it is still shown.
    today = static_cast<double>(static_cast<long long>(today));
    const std::vector<std::string> seen = SplitAt(FMsgIDs, ',');
    std::vector<std::string> codes;
    // LangCode may hold several codes separated by "|"; trimming and upper-casing them makes the
    // comparison below ignore case.
    for (const std::string& c : SplitAt(ReadLangText("Translation", "LangCode", ""), '|'))
        codes.push_back(plat::UpperCase(plat::Trim(c)));
    try {
        auto news = doc.find("news");
        if (news == doc.end() || !news->is_array()) return result;
        for (const json& item : *news) {
            if (!item.is_object()) continue;
            const std::string id = TextOf(item, "id");
            if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
            plat::TDateTime expired = 0;
            // With the server at 2024-05-10 14:00, today is 2024-05-10 00:00: an item expiring on
            // 2024-05-10 passes, one expiring on 2024-05-09 23:59 does not. An unreadable expiry
            // drops the item.
            if (!TryNewsDate(TextOf(item, "expired"), expired) || today > expired) continue;
            const std::string lang = TextOf(item, "lang");
            // An item without a language is meant for everyone.
            if (!lang.empty() && std::find(codes.begin(), codes.end(), plat::UpperCase(lang)) == codes.end()) continue;
            TNewsInfo info;
            // An id that is no number throws, which ends the loop and not just this item.
            info.id = JsonInt(item.at("id"));
            // On a const object operator[] needs an existing key, so contains is asked first and a
            // missing field becomes 0.
            info.mtype = item.contains("type") ? JsonInt(item["type"]) : 0;
            info.title = TextOf(item, "title");
            info.url = TextOf(item, "url");
            info.width = item.contains("FormWidth") ? JsonInt(item["FormWidth"]) : 0;
            info.height = item.contains("FormHeight") ? JsonInt(item["FormHeight"]) : 0;
            info.expired = expired;
            info.langcode = lang;
            info.color = item.contains("color") ? JsonInt(item["color"]) : 0;
            result.push_back(std::move(info));
        }
    } catch (...) {
        // The items gathered so far stay.
    }
    return result;
}

std::string TGetNews::NewsError() const {
    if (std::string reason = HttpFailureReason(FFetch); !reason.empty()) return reason;
    // "Nothing new" is an answer with the server's day; anything else is no answer.
    const json doc = FMsg.empty() ? json(json::value_t::discarded) : ParseAnswer(FMsg);
    const auto news = doc.is_object() ? doc.find("news") : doc.end();
    // The is_object test comes first because TextOf needs an object. A missing "news" key is
    // accepted, but one that is not an array counts as junk.
    if (!doc.is_object() || TextOf(doc, "servertime").empty() || (news != doc.end() && !news->is_array()))
        return ReadLangText("Message", "newsjunk", "The service's answer holds no news list.");
    return {};
}

TNewsInfo TGetNews::GetFirstNews() const {
    TNewsResult list = DoFinish();
    // With nothing to show the caller gets a default TNewsInfo, not an error. Each call parses the
    // whole answer again.
    return list.empty() ? TNewsInfo{} : list.front();
}

} // namespace app

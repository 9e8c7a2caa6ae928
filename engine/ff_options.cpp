/*
 * Turns command-line text into words, matches them against a caller's option table and stores or
 * collects the values. parse_options only collects: words the table knows go to the parse
 * context's global or file group, others go to opt_default, which asks the libraries and fills
 * pending dictionaries that finish_file_group hands to the file group. ParseOptionGroup later
 * replays a group through WriteOption, which converts each text into a field, a specifier list or
 * a handler call. Failures return negative codes, often with OptionErrorText or OptionErrorCause
 * set, while text that does not convert throws. Run init_parse_context before each parse_options,
 * as finish_file_group refuses a group that is already filled.
 */
#include "engine/ff_options.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <string_view>

extern "C" {
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "engine/ff_loader.h"
#include "engine/ff_logger.h"
#include "engine/ff_utils.h"

namespace engine {

// Meaningful only after a failure: a successful call can leave an older text in place, and
// WriteOption empties it just before running a handler.
std::string OptionErrorText;
// Set when an option is used on the wrong kind of file, or when parse_options returns on an
// unknown option; the latter stores just the dashed name.
std::string OptionErrorCause;

// Formats into a stack buffer first and uses the heap only for long texts. The first pass works on
// a copy because vsnprintf uses up its va_list and the second pass still needs AArgs.
std::string FormatOptionTextV(const char* AFormat, va_list AArgs) {
    va_list copy;
    va_copy(copy, AArgs);
    char buffer[1024];
    int n = std::vsnprintf(buffer, sizeof buffer, AFormat, copy);
    va_end(copy);
    if (n < 0) return std::string();
    // The returned length excludes the terminator, so 1023 characters still fit here and 1024 take
    // the second pass.
    if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
    std::string text(static_cast<size_t>(n), '\0');
    // The extra byte is the string's own terminator, which vsnprintf overwrites with another zero;
    // without it the last character would be cut.
    std::vsnprintf(text.data(), text.size() + 1, AFormat, AArgs);
    return text;
}

namespace {

// The parser's lines go through the libraries' log function, so they reach
// the logger like any library message.
void LogLine(int ALevel, const char* AFormat, ...) __attribute__((format(printf, 2, 3)));
void LogLine(int ALevel, const char* AFormat, ...) {
    // The function pointer is null until the library is bound; lines logged before that are
    // dropped.
    if (!lib::av_log) return;
    va_list args;
    va_start(args, AFormat);
    std::string text = FormatOptionTextV(AFormat, args);
    va_end(args);
    // The finished text is passed as an argument, not as the format, so a percent sign in a user's
    // option is printed literally.
    lib::av_log(nullptr, ALevel, "%s\n", text.c_str());
}

bool IsBlank(char C) {
    return C == ' ' || C == '\t';
}

// Reads optional leading spaces, one sign, then decimal digits or hexadecimal after "$" or "0x".
// For example " -$1F" skips the space, notes the minus, reads 1F as 31 and yields -31. AValue is
// untouched on failure.
bool TryParseInteger(std::string_view AText, int64_t AMin, int64_t AMax, int64_t& AValue) {
    size_t i = 0;
    while (i < AText.size() && AText[i] == ' ')
        ++i;
    bool negative = false;
    if (i < AText.size() && (AText[i] == '+' || AText[i] == '-')) negative = AText[i++] == '-';
    int base = 10;
    if (i < AText.size() && AText[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < AText.size() && AText[i] == '0' && (AText[i + 1] == 'x' || AText[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Refuses empty text, a lone sign and a bare prefix such as "0x".
    if (i >= AText.size()) return false;
    uint64_t magnitude = 0;
    const char* end = AText.data() + AText.size();
    auto [ptr, ec] = std::from_chars(AText.data() + i, end, magnitude, base);
    // Everything up to the end must be digits, so "12a", "12 " and "+-5" fail, as does a magnitude
    // beyond 64 bits.
    if (ec != std::errc() || ptr != end) return false;
    if (negative) {
        // Works out the size of AMin without negating it, which would overflow for INT64_MIN. With
        // INT32_MIN this gives 2147483647 + 1, so "-2147483648" passes and "-2147483649" does not.
        if (magnitude > static_cast<uint64_t>(-(AMin + 1)) + 1) return false;
        // Subtracting one before the cast and again after it reaches INT64_MIN without signed
        // overflow. Zero is handled apart because magnitude - 1 would wrap.
        AValue = magnitude == 0 ? 0 : -static_cast<int64_t>(magnitude - 1) - 1;
    } else {
        // Hexadecimal is a magnitude, not a bit pattern: "$FFFFFFFF" is 4294967295 and fails the
        // 32-bit range instead of becoming -1.
        if (magnitude > static_cast<uint64_t>(AMax)) return false;
        AValue = static_cast<int64_t>(magnitude);
    }
    return true;
}

// Unlike TryParseInteger, this trims spaces and tabs at both ends. The sign is taken off by hand
// because from_chars does not accept a leading plus.
bool TryParseFloat(std::string_view AText, double& AValue) {
    while (!AText.empty() && IsBlank(AText.front()))
        AText.remove_prefix(1);
    while (!AText.empty() && IsBlank(AText.back()))
        AText.remove_suffix(1);
    bool negative = false;
    if (!AText.empty() && (AText.front() == '+' || AText.front() == '-')) {
        negative = AText.front() == '-';
        AText.remove_prefix(1);
    }
    // Only plain numbers: no "inf", "nan" or hexadecimal forms.
    if (AText.empty() || !(std::isdigit(static_cast<unsigned char>(AText.front())) || AText.front() == '.'))
        return false;
    double value = 0;
    // from_chars ignores the locale, so the decimal separator is a dot everywhere. ".5" and "1e3"
    // are accepted, while "1e999" is out of range and fails.
    auto [ptr, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), value, std::chars_format::general);
    if (ec != std::errc() || ptr != AText.data() + AText.size() || !std::isfinite(value)) return false;
    AValue = negative ? -value : value;
    return true;
}

[[noreturn]] void ThrowNotInteger(const std::string& AText) {
    throw EConvertError(FormatOptionText("'%s' is not a valid integer value", AText.c_str()));
}

[[noreturn]] void ThrowNotFloat(const std::string& AText) {
    throw EConvertError(FormatOptionText("'%s' is not a valid floating point value", AText.c_str()));
}

float StrToSingle(const std::string& AText) {
    double value = StrToFloat(AText);
    // The range is checked before the cast, since converting a double that float cannot represent
    // is undefined; "1e39" throws here.
    if (std::fabs(value) > std::numeric_limits<float>::max()) ThrowNotFloat(AText);
    return static_cast<float>(value);
}

// Works on the caller's own pointer and leaves it null, so freeing the same field twice does
// nothing the second time.
void FreeDict(AVDictionary*& ADict) {
    if (ADict && lib::av_dict_free) lib::av_dict_free(&ADict);
    ADict = nullptr;
}

// Frees the dictionaries only; the group's option list is left for the caller to clear.
void FreeGroupDicts(TOptionGroup& AGroup) {
    FreeDict(AGroup.codec_opts);
    FreeDict(AGroup.format_opts);
    FreeDict(AGroup.resample_opts);
    FreeDict(AGroup.sws_dict);
    FreeDict(AGroup.swr_opts);
}

// Appends to a flags option's value ("+flag", "-flag") instead of replacing it.
int DictFlagsFor(const AVOption* AOption, const char* AArg) {
    // Appending joins the texts with no separator, so the sign itself serves as one: "foo"
    // followed by "+bar" becomes "foo+bar". A value without a sign replaces the earlier one.
    return AOption && AOption->type == AV_OPT_TYPE_FLAGS && (AArg[0] == '-' || AArg[0] == '+') ? AV_DICT_APPEND : 0;
}

// An int64_t field serves two kinds of row: with OPT_INT64 the text is a plain number, otherwise
// it is a duration stored in microseconds, so "1.5" becomes 1500000.
template <class T> T ConvertOptionValue(const char* opt, const char* arg, int AFlags) {
    if constexpr (std::is_same_v<T, std::string>)
        return arg;
    else if constexpr (std::is_same_v<T, int32_t>)
        return StrToInt(arg);
    else if constexpr (std::is_same_v<T, int64_t>)
        return (AFlags & OPT_INT64) ? StrToInt64(arg) : ParseTimeText(opt, arg, true);
    else if constexpr (std::is_same_v<T, float>)
        return StrToSingle(arg);
    else
        return StrToFloat(arg);
}

// Converts first, so a text that is no number leaves the field or list as it was.
template <class T> void StoreOptionValue(void* ADest, const char* opt, const char* arg, int AFlags) {
    T value = ConvertOptionValue<T>(opt, arg, AFlags);
    if (AFlags & OPT_SPEC) {
        // What follows the first colon is the specifier: "c:v:0" stores "v:0" and plain "c" stores
        // an empty one. Repeated options add entries in order, whereas a plain field keeps the
        // last value.
        const char* colon = std::strchr(opt, ':');
        static_cast<TSpecifierList<T>*>(ADest)->push_back({colon ? colon + 1 : "", std::move(value)});
    } else {
        *static_cast<T*>(ADest) = std::move(value);
    }
}

} // namespace

std::string FormatOptionText(const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    std::string text = FormatOptionTextV(AFormat, args);
    va_end(args);
    return text;
}

// Numbers -----------------------------------------------------------------------

int32_t StrToInt(const std::string& AText) {
    int32_t value = 0;
    if (!TryStrToInt(AText, value)) ThrowNotInteger(AText);
    return value;
}

bool TryStrToInt(const std::string& AText, int32_t& AValue) {
    int64_t value = 0;
    // Parsing in 64 bits with 32-bit limits means the cast below cannot lose anything; AValue
    // keeps its old content on failure.
    if (!TryParseInteger(AText, INT32_MIN, INT32_MAX, value)) return false;
    AValue = static_cast<int32_t>(value);
    return true;
}

int64_t StrToInt64(const std::string& AText) {
    int64_t value = 0;
    if (!TryParseInteger(AText, INT64_MIN, INT64_MAX, value)) ThrowNotInteger(AText);
    return value;
}

double StrToFloat(const std::string& AText) {
    double value = 0;
    if (!TryParseFloat(AText, value)) ThrowNotFloat(AText);
    return value;
}

// Returns microseconds: the duration "00:01:00" gives 60000000. AContext only names the option in
// the error text.
int64_t ParseTimeText(const char* AContext, const char* AText, bool AIsDuration) {
    int64_t us = 0;
    if (lib::av_parse_time(&us, AText, AIsDuration ? 1 : 0) < 0)
        throw EConvertError(FormatOptionText("Invalid %s specification for \"%s\": \"%s\"",
                                             AIsDuration ? "duration" : "date", AContext, AText));
    return us;
}

// Empties specifier lists and strings but leaves plain numeric fields as they are. AFlags must be
// those of the row that owns Dest, because they alone decide the type the pointer is cast to.
void ClearOptionValue(void* Dest, int AFlags) {
    if (!Dest) return;
    if (AFlags & OPT_SPEC) {
        switch (OptionValueKind(AFlags)) {
        case TOptionValueKind::String: static_cast<TSpecifierList<std::string>*>(Dest)->clear(); break;
        case TOptionValueKind::Int: static_cast<TSpecifierList<int32_t>*>(Dest)->clear(); break;
        case TOptionValueKind::Int64:
        case TOptionValueKind::Time: static_cast<TSpecifierList<int64_t>*>(Dest)->clear(); break;
        case TOptionValueKind::Float: static_cast<TSpecifierList<float>*>(Dest)->clear(); break;
        case TOptionValueKind::Double: static_cast<TSpecifierList<double>*>(Dest)->clear(); break;
        case TOptionValueKind::None: break;
        }
    } else if (OptionValueKind(AFlags) == TOptionValueKind::String) {
        static_cast<std::string*>(Dest)->clear();
    }
}

// Words -------------------------------------------------------------------------

void SplitCommandLine(const char* Text, char** Argv, char* Chars, int& Count, int& CharCount) {
    // Meant to run twice on the same text: with null Argv and Chars it only counts, then the
    // caller allocates and the second run fills. Argv may be given only together with Chars,
    // because its entries point into that buffer.
    Count = 0;
    CharCount = 0;
    const char* p = Text ? Text : "";
    auto put = [&](char C) {
        if (Chars) Chars[CharCount] = C;
        ++CharCount;
    };
    for (;;) {
        while (IsBlank(*p))
            ++p;
        if (!*p) break;
        if (Argv) Argv[Count] = Chars + CharCount;
        ++Count;
        bool quoted = false;
        for (;;) {
            // Backslashes are special only before a quote. Each pair becomes one backslash, and an
            // odd one left over makes the quote literal. So a\\"b c" is the single word a\b c,
            // while the backslashes in C:\dir\x stay as written.
            int backslashes = 0;
            while (*p == '\\') {
                ++backslashes;
                ++p;
            }
            if (*p == '"') {
                for (int i = 0; i < backslashes / 2; ++i)
                    put('\\');
                if (backslashes % 2 == 0) {
                    // The quoted stretch also ends after the literal quote, so a following blank
                    // splits the word: "a"" b" gives a" and then b.
                    if (quoted && p[1] == '"') {
                        ++p; // a doubled quote inside quotes is one literal quote
                        put('"');
                    }
                    ++p;
                    quoted = !quoted;
                } else {
                    put('"');
                    ++p;
                }
                continue;
            }
            for (int i = 0; i < backslashes; ++i)
                put('\\');
            // UTF-8 continuation bytes are never blanks, quotes or backslashes,
            // so multibyte characters pass through unexamined.
            if (!*p || (!quoted && IsBlank(*p))) break;
            put(*p++);
        }
        // The terminator is counted too, so CharCount is the full buffer size. An empty pair of
        // quotes still produces an empty word.
        put('\0');
    }
    // Count includes this closing null entry: text with no words gives 1, and the number of real
    // words is Count - 1.
    if (Argv) Argv[Count] = nullptr;
    ++Count;
}

TWordList::TWordList(const std::string& AText) {
    int count = 0, chars = 0;
    SplitCommandLine(AText.c_str(), nullptr, nullptr, count, chars);
    FArgv.resize(static_cast<size_t>(count));
    // Both buffers get their final size before the second run, because FArgv holds pointers into
    // FChars and resizing it later would leave them dangling. The extra character keeps the buffer
    // non-empty when there are no words.
    FChars.resize(static_cast<size_t>(chars) + 1);
    SplitCommandLine(AText.c_str(), FArgv.data(), FChars.data(), count, chars);
}

// Table lookup and writing --------------------------------------------------------

const TOptionDef* FindOptionDef(const TOptionDef* options, const char* Name) {
    // Only the part before the colon is compared, and its length must match exactly, so "c:v"
    // finds "c" but not "codec". When nothing matches, the closing row with a null name is
    // returned, so callers test po->name rather than po.
    const char* colon = std::strchr(Name, ':');
    size_t length = colon ? static_cast<size_t>(colon - Name) : std::strlen(Name);
    const TOptionDef* po = options;
    for (; po->name; ++po)
        if (std::strlen(po->name) == length && std::strncmp(po->name, Name, length) == 0) break;
    return po;
}

// Applies one option at once. A row with a destination is converted and stored, and its handler is
// not called; otherwise the handler runs. Returns 0 or the handler's negative code, while
// conversion errors leave as exceptions.
int WriteOption(void* AOptionContext, const TOptionDef* po, const char* opt, const char* arg) {
    void* dest = nullptr;
    // These rows live inside the option context and are located through it; other rows carry a
    // fixed address, which may be null.
    if (po->flags & (OPT_OFFSET | OPT_SPEC)) {
        if (!AOptionContext) throw EAssertionFailed(FormatOptionText("Option %s needs an option context", po->name));
        dest = po->u.off ? po->u.off(AOptionContext) : nullptr;
    } else {
        dest = po->u.dst_ptr;
    }

    // A row with a value kind but no field ("hide_banner") is served by its handler.
    if (dest) {
        switch (OptionValueKind(po->flags)) {
        case TOptionValueKind::String: StoreOptionValue<std::string>(dest, opt, arg, po->flags); return 0;
        case TOptionValueKind::Int: StoreOptionValue<int32_t>(dest, opt, arg, po->flags); return 0;
        case TOptionValueKind::Int64:
        case TOptionValueKind::Time: StoreOptionValue<int64_t>(dest, opt, arg, po->flags); return 0;
        case TOptionValueKind::Float: StoreOptionValue<float>(dest, opt, arg, po->flags); return 0;
        case TOptionValueKind::Double: StoreOptionValue<double>(dest, opt, arg, po->flags); return 0;
        case TOptionValueKind::None: break;
        }
    }

    if (po->u.func_arg.Code) {
        // Emptied first so that any text found after a failed call came from this handler. That
        // text is kept in front of the general message added below.
        OptionErrorText.clear();
        int ret = po->u.func_arg(AOptionContext, opt, arg);
        if (ret < 0) {
            std::string message = FormatOptionText("Failed to set value \"%s\" for option \"%s\": %s", arg, opt,
                                                   FormatAVError(ret).c_str());
            OptionErrorText = OptionErrorText.empty() ? message : OptionErrorText + "\r\n" + message;
            LogLine(AV_LOG_ERROR, "%s", message.c_str());
            return ret;
        }
    }
    return 0;
}

// Returns how many following words were used: 1 for a row with HAS_ARG, 0 for others, or a
// negative code.
int ParseOption(void* AOptionContext, const char* opt, const char* arg, const TOptionDef* options) {
    const TOptionDef* po = FindOptionDef(options, opt);
    // The exact name is tried first, so an option whose real name begins with "no" is not mistaken
    // for a negation. For a boolean row "foo", "nofoo" stores "0" and "foo" stores "1", whatever
    // arg holds.
    if (!po->name && opt[0] == 'n' && opt[1] == 'o') {
        po = FindOptionDef(options, opt + 2);
        if (po->name && (po->flags & OPT_BOOL)) arg = "0";
    } else if (po->flags & OPT_BOOL) {
        arg = "1";
    }
    // A row named "default", if the table has one, receives every option that is still unmatched.
    if (!po->name) po = FindOptionDef(options, "default");
    if (!po->name) {
        OptionErrorText = FormatOptionText("Unrecognized option \"%s\"", opt);
        LogLine(AV_LOG_ERROR, "%s", OptionErrorText.c_str());
        return AVERROR(EINVAL);
    }
    if ((po->flags & HAS_ARG) && !arg) {
        OptionErrorText = FormatOptionText("Missing argument for option \"%s\"", opt);
        LogLine(AV_LOG_ERROR, "%s", OptionErrorText.c_str());
        return AVERROR(EINVAL);
    }
    int ret = WriteOption(AOptionContext, po, opt, arg);
    if (ret < 0) return ret;
    return (po->flags & HAS_ARG) ? 1 : 0;
}

// Applies the options in the order they were collected, so a later duplicate overwrites a plain
// field. It stops at the first failure, and the options before it stay applied.
int ParseOptionGroup(void* AOptionContext, TOptionGroup& AGroup, const std::string& AGroupName, const char* AFileName,
                     int AFlags) {
    LogLine(AV_LOG_DEBUG, "Parsing a group of options: %s.", AGroupName.c_str());
    for (const TOption& o : AGroup.opts) {
        // One shared bit is enough to pass, and AFlags of 0 turns the check off. With OPT_INPUT, a
        // row marked only OPT_OUTPUT is refused.
        if (AFlags && !(o.opt->flags & AFlags)) {
            OptionErrorCause = FormatOptionText(
                "Option %s (%s) cannot be applied to %s %s -- you are trying to apply an input option to an "
                "output file or vice versa. Move this option before the file it belongs to.",
                o.key.c_str(), o.opt->help ? o.opt->help : "", AGroupName.c_str(), AFileName ? AFileName : "");
            LogLine(AV_LOG_ERROR, "%s", OptionErrorCause.c_str());
            return AVERROR(EINVAL);
        }
        LogLine(AV_LOG_DEBUG, "Applying option %s (%s) with argument %s.", o.key.c_str(),
                o.opt->help ? o.opt->help : "", o.val.c_str());
        int ret = WriteOption(AOptionContext, o.opt, o.key.c_str(), o.val.c_str());
        if (ret < 0) return ret;
    }
    LogLine(AV_LOG_DEBUG, "Successfully parsed a group of options.");
    return 0;
}

// Returns the index of the first match or -1. It steps over arguments, so in "-i -v" the "-v" is
// not reported when "i" takes an argument.
int LocateOption(int argc, char** argv, const TOptionDef* options, const char* AName) {
    for (int i = 0; i < argc; ++i) {
        const char* word = argv[i];
        if (word[0] != '-') continue;
        const char* rest = word + 1;
        const TOptionDef* po = FindOptionDef(options, rest);
        if (!po->name && rest[0] == 'n' && rest[1] == 'o') po = FindOptionDef(options, rest + 2);
        if ((!po->name && std::strcmp(rest, AName) == 0) || (po->name && std::strcmp(po->name, AName) == 0)) return i;
        // An option the table does not know is assumed to take an argument, as it may belong to
        // the libraries.
        if (!po->name || (po->flags & HAS_ARG)) ++i;
    }
    return -1;
}

// A per-file row without a direction would fail ParseOptionGroup's check for inputs and outputs
// alike, so a faulty table is reported up front.
void CheckOptionTable(const TOptionDef* options) {
    for (const TOptionDef* po = options; po->name; ++po)
        if ((po->flags & OPT_PERFILE) && !(po->flags & (OPT_INPUT | OPT_OUTPUT)))
            throw EAssertionFailed(FormatOptionText("Option %s is per file but neither input nor output", po->name));
}

void ParseLogLevelOption(int argc, char** argv, const TOptionDef* options) {
    int index = LocateOption(argc, argv, options, "loglevel");
    CheckOptionTable(options);
    // "v" is looked for only when "loglevel" is absent, so "loglevel" wins even if it comes later
    // on the line.
    if (index < 0) index = LocateOption(argc, argv, options, "v");
    // An option in last place has no value to read and is skipped here.
    if (index >= 0 && index + 1 < argc) ApplyLogLevelOption(argv[index + 1]);
}

const AVOption* FindLibraryOption(void* AClass, const char* AName, const char* AUnit, int AOptFlags, int ASearchFlags) {
    const AVOption* o = lib::av_opt_find(AClass, AName, AUnit, AOptFlags, ASearchFlags);
    // A library option whose flags are zero counts as not found.
    return o && o->flags ? o : nullptr;
}

// Rows that are per file or that need an option context go to the file group; the rest are global.
TOption& AddOption(TOptionParseContext& AContext, const TOptionDef* po, const char* AKey, const char* AVal) {
    TOptionGroup& group =
        (po->flags & (OPT_PERFILE | OPT_OFFSET | OPT_SPEC)) ? AContext.file_opts : AContext.global_opts;
    group.opts.push_back({po, AKey, AVal});
    return group.opts.back();
}

// TFFOptions -------------------------------------------------------------------------

TFFOptions::~TFFOptions() {
    // Whatever a failed parse left in the parse context goes too.
    uninit_parse_context();
}

// Starts from empty dictionaries with bicubic as the scaler default. The library must be bound,
// since av_dict_set is called without a check.
void TFFOptions::init_opts() {
    uninit_opts();
    lib::av_dict_set(&Fsws_dict, "flags", "bicubic", 0);
}

void TFFOptions::uninit_opts() {
    // Lets the destructor run even when the libraries were never loaded.
    if (!lib::av_dict_free) return;
    FreeDict(Fswr_opts);
    FreeDict(Fsws_dict);
    FreeDict(Fformat_opts);
    FreeDict(Fcodec_opts);
    FreeDict(Fresample_opts);
}

void TFFOptions::init_parse_context() {
    // Must come before the assignment, which would overwrite the groups' dictionary pointers and
    // leak what they hold.
    uninit_parse_context();
    Foctx = TOptionParseContext();
    init_opts();
}

void TFFOptions::uninit_parse_context() {
    Foctx.file_opts.opts.clear();
    FreeGroupDicts(Foctx.file_opts);
    Foctx.global_opts.opts.clear();
    FreeGroupDicts(Foctx.global_opts);
    uninit_opts();
}

void TFFOptions::finish_file_group() {
    TOptionGroup& g = Foctx.file_opts;
    // Throws instead of overwriting, because the old dictionaries would be lost.
    if (g.codec_opts || g.format_opts || g.resample_opts || g.sws_dict || g.swr_opts)
        throw EAssertionFailed("The file group's dictionaries are already filled");
    g.sws_dict = Fsws_dict;
    g.swr_opts = Fswr_opts;
    g.codec_opts = Fcodec_opts;
    g.format_opts = Fformat_opts;
    g.resample_opts = Fresample_opts;
    // Ownership has moved to the group, so the fields must be null before init_opts, which frees
    // whatever they still point to.
    Fsws_dict = Fswr_opts = Fcodec_opts = Fformat_opts = Fresample_opts = nullptr;
    init_opts();
}

// Collects options without converting their values, so a bad number surfaces only when the group
// is applied. On an error return the pending dictionaries stay in this object until the parse
// context is reset.
int TFFOptions::parse_options(void*, int argc, char** argv, const TOptionDef* options, const std::string&,
                              bool AReturnOnInvalidOption) {
    LogLine(AV_LOG_DEBUG, "Parsing the options.");
    int index = 0;
    while (index < argc) {
        const char* word = argv[index++];
        LogLine(AV_LOG_DEBUG, "Reading option \"%s\" ... ", word);

        // A lone "-" is not an option and is handled as a stray word below.
        if (word[0] == '-' && word[1]) {
            const char* opt = word + 1;
            const TOptionDef* po = FindOptionDef(options, opt);
            if (po->name) {
                const char* arg = "1";
                if (po->flags & HAS_ARG) {
                    if (index >= argc) {
                        // Reported like the single-option routine does, so the
                        // owner's error text names the option.
                        OptionErrorText = FormatOptionText("Missing argument for option \"%s\"", opt);
                        LogLine(AV_LOG_ERROR, "Missing argument for option \"%s\".", opt);
                        return AVERROR(EINVAL);
                    }
                    // The next word is taken whatever it looks like, so "-5" can be a value.
                    arg = argv[index++];
                }
                AddOption(Foctx, po, opt, arg);
                LogLine(AV_LOG_DEBUG, "matched as option \"%s\" (%s) with argument \"%s\".", po->name,
                        po->help ? po->help : "", arg);
                continue;
            }
            if (index < argc) {
                // The next word is offered as the argument but consumed only on success. Not found
                // falls through to the "no" form; other errors end the parse.
                int ret = opt_default(opt, argv[index]);
                if (ret >= 0) {
                    LogLine(AV_LOG_DEBUG, "matched as AVOption \"%s\" with argument \"%s\".", opt, argv[index]);
                    ++index;
                    continue;
                }
                if (ret != AVERROR_OPTION_NOT_FOUND) {
                    LogLine(AV_LOG_ERROR, "Error parsing option \"%s\" with argument \"%s\".", opt, argv[index]);
                    return ret;
                }
            }
            if (opt[0] == 'n' && opt[1] == 'o') {
                po = FindOptionDef(options, opt + 2);
                if (po->name && (po->flags & OPT_BOOL)) {
                    // The key keeps its "no" prefix, while po points at the positive row and the
                    // value carries the negation.
                    AddOption(Foctx, po, opt, "0");
                    LogLine(AV_LOG_DEBUG, "matched as option \"%s\" (%s) with argument 0.", po->name,
                            po->help ? po->help : "");
                    continue;
                }
            }
            LogLine(AV_LOG_ERROR, "Unrecognized option \"%s\".", opt);
            if (AReturnOnInvalidOption) {
                OptionErrorCause = std::string("-") + opt;
                return AVERROR_OPTION_NOT_FOUND;
            }
            // Only the option word is skipped; a value after it is examined next as a word of its
            // own.
            continue;
        }

        if (AReturnOnInvalidOption) {
            OptionErrorText =
                *word ? FormatOptionText("Failed to parse options on \"%s\"", word) : "Failed to parse options";
            LogLine(AV_LOG_ERROR, "%s", OptionErrorText.c_str());
            return AVERROR(EINVAL);
        }
        if (*word)
            LogLine(AV_LOG_ERROR, "Invalid option \"%s\" found while parsing options, ignore", word);
        else
            LogLine(AV_LOG_ERROR, "Invalid option found while parsing options, ignore");
    }
    finish_file_group();
    LogLine(AV_LOG_DEBUG, "Finished parsing the options.");
    return 0;
}

// Returns 0 once a library knows the option. Codec and format may both take it, while scaler and
// resampler are asked only if neither did.
int TFFOptions::opt_default(const char* opt, const char* arg) {
    // Raises the log level as a side effect, before and regardless of the lookups below.
    if (std::strcmp(opt, "debug") == 0 || std::strcmp(opt, "fdebug") == 0) FFLogger()->SetLogLevel(llDebug);

    char name[128];
    // The codec lookup uses the name without its specifier, cut to 127 characters, but the
    // dictionary key stays complete: "b:v" is found as "b" and stored as "b:v".
    size_t length = std::strcspn(opt, ":");
    if (length > sizeof name - 1) length = sizeof name - 1;
    std::memcpy(name, opt, length);
    name[length] = '\0';

    const AVClass* cc = lib::avcodec_get_class();
    const AVClass* fc = lib::avformat_get_class();
    const AVClass* sc = lib::sws_get_class();
    const AVClass* swr_class = lib::swr_get_class();
    const int search = AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ;
    const AVOption* o = nullptr;
    bool consumed = false;

    // The second lookup drops a leading v, a or s, so "vb" finds "b".
    if ((o = FindLibraryOption(&cc, name, nullptr, 0, search)) ||
        ((opt[0] == 'v' || opt[0] == 'a' || opt[0] == 's') &&
         (o = FindLibraryOption(&cc, opt + 1, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)))) {
        lib::av_dict_set(&Fcodec_opts, opt, arg, DictFlagsFor(o, arg));
        consumed = true;
    }

    const AVClass* own = GetFormatContextClass();
    if ((o = FindLibraryOption(&fc, opt, nullptr, 0, search)) ||
        (own && (o = FindLibraryOption(&own, opt, nullptr, 0, search)))) {
        lib::av_dict_set(&Fformat_opts, opt, arg, DictFlagsFor(o, arg));
        if (consumed) LogLine(AV_LOG_VERBOSE, "Routing option \"%s\" to both codec and muxer layer", opt);
        consumed = true;
    }

    if (!consumed && (o = FindLibraryOption(&sc, opt, nullptr, 0, search))) {
        SwsContext* sws = lib::sws_alloc_context();
        if (!sws) return AVERROR(ENOMEM);
        // The value is tried on a throwaway context, so one the scaler rejects is reported now and
        // never reaches Fsws_dict.
        int ret = lib::av_opt_set(sws, opt, arg, 0);
        lib::sws_freeContext(sws);
        // These names are refused even when the trial succeeded.
        if (!std::strcmp(opt, "srcw") || !std::strcmp(opt, "srch") || !std::strcmp(opt, "dstw") ||
            !std::strcmp(opt, "dsth") || !std::strcmp(opt, "src_format") || !std::strcmp(opt, "dst_format")) {
            OptionErrorText = "Directly using swscale dimensions/format options is not supported, please use the -s "
                              "or -pix_fmt options";
            LogLine(AV_LOG_ERROR, "%s", OptionErrorText.c_str());
            return AVERROR(EINVAL);
        }
        if (ret < 0) {
            OptionErrorText = FormatOptionText("Error setting option \"%s\"", opt);
            LogLine(AV_LOG_ERROR, "%s", OptionErrorText.c_str());
            return ret;
        }
        lib::av_dict_set(&Fsws_dict, opt, arg, DictFlagsFor(o, arg));
        consumed = true;
    }

    if (!consumed && (o = FindLibraryOption(&swr_class, opt, nullptr, 0, search))) {
        SwrContext* swr = lib::swr_alloc();
        if (!swr) return AVERROR(ENOMEM);
        // The same trial as for the scaler: only an accepted value is stored in Fswr_opts.
        int ret = lib::av_opt_set(swr, opt, arg, 0);
        lib::swr_free(&swr);
        if (ret < 0) {
            OptionErrorText = FormatOptionText("Error setting option \"%s\"", opt);
            LogLine(AV_LOG_ERROR, "%s", OptionErrorText.c_str());
            return ret;
        }
        lib::av_dict_set(&Fswr_opts, opt, arg, DictFlagsFor(o, arg));
        consumed = true;
    }

    return consumed ? 0 : AVERROR_OPTION_NOT_FOUND;
}

// Turns a stored "sws_flags" text into a bit mask in Fsws_flags; without such an entry it returns
// 0 and leaves the field alone. It reads the pending dictionary, so entries already moved to the
// file group are not seen.
int TFFOptions::FetchSwsFlags() {
    const AVDictionaryEntry* e = lib::av_dict_get(Fsws_dict, "sws_flags", nullptr, 0);
    if (!e) return 0;
    const AVClass* sc = lib::sws_get_class();
    const AVOption* o = lib::av_opt_find(&sc, "sws_flags", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
    int flags = 0;
    int ret = o ? lib::av_opt_eval_flags(&sc, o, e->value, &flags) : AVERROR_OPTION_NOT_FOUND;
    if (ret < 0) {
        LogLine(AV_LOG_ERROR, "av_opt_eval_flags() failed");
        return ret;
    }
    Fsws_flags = static_cast<uint32_t>(flags);
    return 0;
}

} // namespace engine

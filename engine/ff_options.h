// Option dictionaries and argument parsing: an option string in FFmpeg
// command-line syntax becomes words, the words are sorted into options of an
// option table and options of the libraries' own option system, and applied.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

#include "platform/rtl/classes.h"

namespace engine {

// The text of the last option error; process-wide, written while option
// strings are parsed (one thread at a time).
extern std::string OptionErrorText;
// What a failed parse logged about its cause where OptionErrorText has
// nothing (the unknown option, the option given to the wrong kind of file);
// the engine adds it to its error text.
extern std::string OptionErrorCause;

// Option flags ----------------------------------------------------------------

constexpr int HAS_ARG = 0x1;
constexpr int OPT_BOOL = 0x2;
constexpr int OPT_EXPERT = 0x4;
constexpr int OPT_STRING = 0x8;
constexpr int OPT_VIDEO = 0x10;
constexpr int OPT_AUDIO = 0x20;
constexpr int OPT_INT = 0x80;
constexpr int OPT_FLOAT = 0x100;
constexpr int OPT_SUBTITLE = 0x200;
constexpr int OPT_INT64 = 0x400;
constexpr int OPT_EXIT = 0x800;
constexpr int OPT_DATA = 0x1000;
constexpr int OPT_PERFILE = 0x2000;
constexpr int OPT_OFFSET = 0x4000;
constexpr int OPT_SPEC = 0x8000;
constexpr int OPT_TIME = 0x10000;
constexpr int OPT_DOUBLE = 0x20000;
constexpr int OPT_INPUT = 0x40000;
constexpr int OPT_OUTPUT = 0x80000;

// Errors ----------------------------------------------------------------------

// A text that is not a number of the kind asked for.
class EConvertError : public plat::Exception {
public:
    using plat::Exception::Exception;
};

// An internal rule was broken (a malformed option table, a context missing).
class EAssertionFailed : public plat::Exception {
public:
    using plat::Exception::Exception;
};

// printf-style formatting into a string.
std::string FormatOptionText(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));
std::string FormatOptionTextV(const char* AFormat, va_list AArgs);

// Number texts, read the same whatever the locale: optional blanks and sign,
// decimal digits or "0x"/"$" hexadecimal for integers; '.' as the decimal
// separator and an optional exponent for real numbers. Throw EConvertError.
int32_t StrToInt(const std::string& AText);
int64_t StrToInt64(const std::string& AText);
double StrToFloat(const std::string& AText);
bool TryStrToInt(const std::string& AText, int32_t& AValue);

// Time or duration text (av_parse_time) in microseconds; throws
// "Invalid duration|date specification for "<context>": "<text>"".
int64_t ParseTimeText(const char* AContext, const char* AText, bool AIsDuration);

// Option table rows -------------------------------------------------------------

// A handler bound to its object: (object, option context or null, the option
// name as written, the argument) -> 0 or more, or a negative error code.
using TOptionHandler = int (*)(void* AObject, void* o, const char* opt, const char* arg);

struct Tfunc_arg {
    TOptionHandler Code = nullptr;
    void* Data = nullptr;
    int operator()(void* o, const char* opt, const char* arg) const { return Code(Data, o, opt, arg); }
};

// The address of a field inside an option context.
using TOptionField = void* (*)(void* AContext);

// Only one member is set; the row's flags say which counts.
struct TOptionDefUnion {
    void* dst_ptr = nullptr;    // a field of the table's owner
    Tfunc_arg func_arg;         // a handler
    TOptionField off = nullptr; // a field of the option context (OPT_OFFSET, OPT_SPEC)
};

struct TOptionDef {
    const char* name = nullptr; // null ends a table
    int flags = 0;
    TOptionDefUnion u;
    const char* help = nullptr;
    const char* argname = nullptr;
};
using POptionDef = TOptionDef*;

// The value kinds of value rows, and the C++ type each is stored in:
// std::string, int32_t (OPT_BOOL, OPT_INT), int64_t (OPT_INT64, OPT_TIME),
// float, double.
enum class TOptionValueKind { None, String, Int, Int64, Time, Float, Double };

constexpr TOptionValueKind OptionValueKind(int AFlags) {
    if (AFlags & OPT_STRING) return TOptionValueKind::String;
    if (AFlags & (OPT_BOOL | OPT_INT)) return TOptionValueKind::Int;
    if (AFlags & OPT_INT64) return TOptionValueKind::Int64;
    if (AFlags & OPT_TIME) return TOptionValueKind::Time;
    if (AFlags & OPT_FLOAT) return TOptionValueKind::Float;
    if (AFlags & OPT_DOUBLE) return TOptionValueKind::Double;
    return TOptionValueKind::None;
}

// One value of a per-stream option: the stream specifier written after the
// option name's first ":" ("" for none) and the value.
template <class T> struct TSpecifierOpt {
    std::string specifier;
    T value{};
};
template <class T> using TSpecifierList = std::vector<TSpecifierOpt<T>>;

template <class T> constexpr bool ValueTypeFitsFlags(int AFlags) {
    switch (OptionValueKind(AFlags)) {
    case TOptionValueKind::String: return std::is_same_v<T, std::string>;
    case TOptionValueKind::Int: return std::is_same_v<T, int32_t>;
    case TOptionValueKind::Int64:
    case TOptionValueKind::Time: return std::is_same_v<T, int64_t>;
    case TOptionValueKind::Float: return std::is_same_v<T, float>;
    case TOptionValueKind::Double: return std::is_same_v<T, double>;
    default: return false;
    }
}

template <class T> struct TSpecifierListTraits : std::false_type {};
template <class T> struct TSpecifierListTraits<TSpecifierList<T>> : std::true_type { using value_type = T; };

// Whether a destination field of type F can take the values of a row with
// these flags (lists of pairs for OPT_SPEC rows).
template <class F> constexpr bool FieldFitsFlags(int AFlags) {
    if (AFlags & OPT_SPEC) {
        if constexpr (TSpecifierListTraits<F>::value)
            return ValueTypeFitsFlags<typename TSpecifierListTraits<F>::value_type>(AFlags);
        else
            return false;
    }
    return ValueTypeFitsFlags<F>(AFlags);
}

// Empties what a value row stored at Dest (a list, or a text field).
void ClearOptionValue(void* Dest, int AFlags);

// Parse context -------------------------------------------------------------------

struct TOption {
    const TOptionDef* opt = nullptr;
    std::string key; // the name as written, without the leading "-"
    std::string val; // "1" for an option without argument, "0" for a "no" option
};

struct TOptionGroup {
    std::vector<TOption> opts;
    // Only the file group's are ever filled; owned until freed by the parse
    // context's owner.
    AVDictionary* codec_opts = nullptr;
    AVDictionary* format_opts = nullptr;
    AVDictionary* resample_opts = nullptr;
    AVDictionary* sws_dict = nullptr;
    AVDictionary* swr_opts = nullptr;

    int nb_opts() const { return static_cast<int>(opts.size()); }
};

struct TOptionParseContext {
    TOptionGroup global_opts;
    TOptionGroup file_opts;
};

// The word list of an option string: Words()[Count()] is null.
class TWordList {
public:
    explicit TWordList(const std::string& AText);
    int Count() const { return static_cast<int>(FArgv.size()) - 1; }
    char** Words() { return FArgv.data(); }

private:
    std::vector<char*> FArgv;
    std::vector<char> FChars;
};

// The dictionaries of one owner (engine object, reader, player) -------------------

class TFFOptions {
public:
    TFFOptions() = default;
    ~TFFOptions();
    TFFOptions(const TFFOptions&) = delete;
    TFFOptions& operator=(const TFFOptions&) = delete;

    uint32_t sws_flags() const { return Fsws_flags; }
    AVDictionary*& sws_dict() { return Fsws_dict; }
    AVDictionary*& swr_opts() { return Fswr_opts; }
    AVDictionary*& format_opts() { return Fformat_opts; }
    AVDictionary*& codec_opts() { return Fcodec_opts; }
    AVDictionary*& resample_opts() { return Fresample_opts; }
    TOptionParseContext* OptionParseContext() { return &Foctx; }

    void init_opts();
    void uninit_opts();
    void init_parse_context();
    void uninit_parse_context();
    // Sorts the words into the parse context's groups; the option context and
    // the group name are not used.
    int parse_options(void* AOptionContext, int argc, char** argv, const TOptionDef* options,
                      const std::string& AGroupName, bool AReturnOnInvalidOption);
    // 0 when a library layer took the option, AVERROR_OPTION_NOT_FOUND when
    // none knows it, another negative code on an error.
    int opt_default(const char* opt, const char* arg);
    int opt_default(const std::string& opt, const std::string& arg) { return opt_default(opt.c_str(), arg.c_str()); }
    int FetchSwsFlags();

private:
    void finish_file_group();

    uint32_t Fsws_flags = 4; // bicubic
    AVDictionary* Fsws_dict = nullptr;
    AVDictionary* Fswr_opts = nullptr;
    AVDictionary* Fformat_opts = nullptr;
    AVDictionary* Fcodec_opts = nullptr;
    AVDictionary* Fresample_opts = nullptr;
    TOptionParseContext Foctx;
};

// Free functions ------------------------------------------------------------------

// Splits Text into words by the Microsoft C run-time rules. Called first with
// Argv and Chars null to count (Count includes the closing null entry,
// CharCount every terminating zero), then with room for both to fill them.
void SplitCommandLine(const char* Text, char** Argv, char* Chars, int& Count, int& CharCount);

// The row named like Name up to its first ":"; the terminating row when none.
const TOptionDef* FindOptionDef(const TOptionDef* options, const char* Name);
int WriteOption(void* AOptionContext, const TOptionDef* po, const char* opt, const char* arg);
// Applies one option by name: negative code, or 1 for a row with an argument,
// else 0.
int ParseOption(void* AOptionContext, const char* opt, const char* arg, const TOptionDef* options);
int ParseOptionGroup(void* AOptionContext, TOptionGroup& AGroup, const std::string& AGroupName, const char* AFileName,
                     int AFlags);
// The index of the word naming the option, or -1.
int LocateOption(int argc, char** argv, const TOptionDef* options, const char* AName);
// Throws EAssertionFailed for a per-file row that is neither input nor output.
void CheckOptionTable(const TOptionDef* options);
void ParseLogLevelOption(int argc, char** argv, const TOptionDef* options);
// av_opt_find, except that an option with no flags counts as not found.
const AVOption* FindLibraryOption(void* AClass, const char* AName, const char* AUnit, int AOptFlags, int ASearchFlags);
TOption& AddOption(TOptionParseContext& AContext, const TOptionDef* po, const char* AKey, const char* AVal);

} // namespace engine

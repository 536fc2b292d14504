// String tables and the message formatter.
//
// Every user-visible text of the core library comes from a compiled-in table
// keyed by fixed numeric ids (300-315 internal errors, 400-460 archive
// messages, 1000-1629 and the rest).  A missing id yields a visible fallback
// "[missing string N]" rather than an empty text, so a wrong id shows in the UI.
//
// The formatter understands the message formatter's inserts:
//   "%1!s!"  => argument 1 as text     "%1!d!" => argument 1 as a signed number
//   "%1!u!"  => unsigned number        "%12!s!" => argument 12 (multi-digit)
//   "%1"     => argument 1 as it is    "%%"    => "%"
//   "%n" => newline   "%t" => tab   "%0" => ends the message
// Arguments are given as a list of WYMsgArg (text or number); an insert whose
// argument is missing is left out.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

struct WYMsgArg {
    WYMsgArg(const char* s) : isText(true), text(s ? s : "") {}
    WYMsgArg(std::string s) : isText(true), text(std::move(s)) {}
    WYMsgArg(std::string_view s) : isText(true), text(s) {}
    WYMsgArg(int v) : isText(false), number(v) {}
    WYMsgArg(long v) : isText(false), number(v) {}
    WYMsgArg(long long v) : isText(false), number(v) {}
    WYMsgArg(unsigned v) : isText(false), number(v) {}
    WYMsgArg(unsigned long v) : isText(false), number(static_cast<long long>(v)) {}
    WYMsgArg(unsigned long long v) : isText(false), number(static_cast<long long>(v)) {}
    bool isText;
    std::string text;
    long long number = 0;
};

// One string table: id => text.  Tables are sorted arrays compiled in.
struct WYStringEntry {
    unsigned id;
    const char* text;
};

// Core library table (platform/strings_core.cpp).
std::string WY_LoadString(unsigned id);
// True when the core table has the id.
bool WY_HasString(unsigned id);
// Lookup in any table (the main program and the stub keep their own).
std::string WY_LoadStringFrom(const WYStringEntry* table, std::size_t count, unsigned id);

std::string WY_FormatMessage(std::string_view format, const std::vector<WYMsgArg>& args);
// Shorthand: WY_FormatMessage(WY_LoadString(id), args).
std::string WY_FormatString(unsigned id, const std::vector<WYMsgArg>& args);

// A small reader for JSON text, enough for the listings that outside
// programs print (objects, arrays, strings with \u escapes, numbers,
// literals).  Numbers keep their text, so 64-bit sizes lose nothing.
// Nesting is bounded; malformed text gives false, never a crash.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct WYJson {
    enum Kind { Null, Bool, Number, String, Array, Object };
    struct Member;  // a key and its value (first, second), defined below
    Kind kind = Null;
    bool boolean = false;
    std::string text;  // a string's value (UTF-8) or a number's digits
    std::vector<WYJson> items;                            // Array
    std::vector<Member> members;                          // Object, in order

    // The member `key` of an object; null when absent or not an object.
    const WYJson* Get(const char* key) const;
    // A number or a boolean as an unsigned value; `fallback` otherwise.
    std::uint64_t AsU64(std::uint64_t fallback = 0) const;
    // True for a non-zero number or true.
    bool IsTrue() const;
};

// A vector may hold a type that is complete only later; a pair may not, so
// an object's members are this small pair of our own.
struct WYJson::Member {
    std::string first;
    WYJson second;
};

bool WY_ParseJson(const std::string& text, WYJson& out);

// Recognising archive formats by their contents.
//
// The registry matches extensions first; when none matches (or the file
// plainly is another format than its extension says), each registered type
// that knows its signature looks at the file's first bytes.  Types written
// for this program get their aliases, signature and format name here, by
// class name, when they are registered without them; a handler may set its
// own instead.
#pragma once
#include <cstddef>

struct WY_ARCH_TYPE;
class CWYPath;

// How much of a file's start a signature gets to see.
constexpr std::size_t WY_SIGNATURE_HEAD = 65536;

// Signature strengths.
enum : int { WY_SIG_NONE = 0, WY_SIG_LIKELY = 1, WY_SIG_CERTAIN = 2 };

// The zip signature: local header, end record or spanning marker at the
// start, or a program with a zip end record after it.  (The zip handler adds
// the later pieces of byte-split sets, which its engine knows.)
int WY_ZipSignature(const unsigned char* head, std::size_t n, const CWYPath& path);
// Fills aliases, signature and format name of a known type where they are empty.
void WY_AddKnownRecognition(WY_ARCH_TYPE& type);

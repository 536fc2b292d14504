// The name a file or folder added from disk is stored under by the writers
// that take names as they are given (.tgz and the libarchive formats).
//
// With folder names it is the path relative to the base folder (or, without
// a base, or for a path outside it, the whole path), '/' between the parts;
// without them, the last component alone.  Never "..", "." or an absolute
// name, which readers would write outside their destination, and no
// trailing separator: a folder's writer marks the folder itself.  A name
// left empty (the base folder itself) falls back to its last component.
// ':' is an ordinary character of a name here, never a drive.
//
//   "/w/src/a/b.txt", base "/w/src"   => "a/b.txt"
//   "/w/src/a/",      base "/w/src"   => "a"
//   "/w/src/",        base "/w/src"   => "src"
//   "/w/src/c:x.txt", base "/w/src"   => "c:x.txt"
//   "/w/src2/y.txt",  base "/w/src"   => "w/src2/y.txt"
//   "/w/src/a/b.txt", without folders => "b.txt"
#pragma once
#include <string>

#include "core/path.h"

std::string WY_AddedEntryName(const CWYPath& path, bool storeFolders, const CWYPath& base);

// CWYPath: the value type for file names, folders, item paths and patterns.
//
// A CWYPath is a std::string (UTF-8) with path operations.  Both '\' and '/'
// are read as separators everywhere, because names inside archives may use
// either; wherever a path is *produced* (AppendSlash, ToBackSlash, operator^,
// normalised paths) the separator written is '/', the file system's own.
// ToBackSlash therefore means "to the native separator" here.
//
//   "/x" ^ "/y"   => "/x/y"        "" ^ "y"      => "/y"
//   "a/b.txt".CutFile() => "a"     "b.txt".CutFile() => ""
//   "a\\b.txt".CutPath() => "b.txt" "a.tar.gz".GetExt() => "gz"
#pragma once
#include <exception>
#include <string>
#include <string_view>

class CWYPath : public std::string {
public:
    CWYPath() = default;
    CWYPath(const std::string& s) : std::string(s) {}
    CWYPath(std::string&& s) : std::string(std::move(s)) {}
    CWYPath(std::string_view s) : std::string(s) {}
    CWYPath(const char* s) : std::string(s ? s : "") {}
    CWYPath(const unsigned char* s) : std::string(s ? reinterpret_cast<const char*>(s) : "") {}
    CWYPath(const char* text, int length) : std::string(text, static_cast<size_t>(length)) {}
    CWYPath(char ch, int repeat) : std::string(static_cast<size_t>(repeat), ch) {}

    // Text operations (in place).
    void AppendSlash();   // ""=>"/", "a"=>"a/", "a/"=>"a/", "a\\"=>"a\\"
    void PrependSlash();  // ""=>"/", "a"=>"/a"
    void DelEndSlash();   // removes one trailing separator
    void DelHeadSlash();  // removes one leading separator
    void ToForwSlash();   // '\' => '/'
    void ToBackSlash();   // to the native separator: '\' => '/'
    void CutExt();        // "a/b.c.d"=>"a/b.c", "x"=>"x"
    void GetExt();        // "a/b.c.d"=>"d", "x"=>""
    void CutPath();       // keeps the text after the last separator
    void CutFile();       // keeps the text before the last separator; none => ""

    // Queries.
    int IsWildcard() const;                    // contains * ? or |
    int Exists() const;                        // file or folder exists
    int IsDir(int checkDisk) const;            // see the .cpp
    int Match(CWYPath pattern, int anyLevel) const;
    int GetRelativePath(const CWYPath& base);  // strips `base` prefix (case-sensitive)
    int GetFullPath();                         // absolute through the system

    // Machine folders (each replaces the path).
    void GetWinTempDir();            // $TMPDIR or /tmp, with trailing '/'
    void GetTempDir();               // the program's own per-user temporary folder
    void GetTempFile(CWYPath folder);// new unique empty file "QOP......" in folder
    void GetWinDir();                // "/usr"
    void GetSysDir();                // "/usr/bin"
    void GetExeDir();                // folder of libwyutil.so, no trailing '/'
    void GetWorkingDir();            // current directory
    void GetShortPath(const CWYPath& longPath);  // the path itself
    void MakePathAbsolute();
    void ExpandDots();
};

// Joins two paths with exactly one separator between them.
CWYPath operator^(const std::string& left, const std::string& right);

// Delimiter tokenizer for paths and '|'-separated records.
class CWYParseString {
public:
    virtual ~CWYParseString() = default;
    void SetString(std::string source) { m_source = std::move(source); }
    void SetDelimiters(const char* delimiters) { m_delims = delimiters ? delimiters : ""; }
    void SkipLeadDelims(int on) { m_skipLead = on; }
    int GetStr(int index, std::string& out, int withDelimiter) const;
    std::string GetStr(int index, int withDelimiter = 0) const;  // throws CWYParseException
    int GetInt(int index, int& value) const;
    int GetInt(int index) const;                                 // throws CWYParseException

private:
    std::string m_source;
    std::string m_delims;
    int m_skipLead = 0;
};

// The core library's exception: a string-table id, a help context and whether
// it is fatal.  what() is the string's text.
class CWYException : public std::exception {
public:
    CWYException(unsigned messageId, unsigned helpContext = 0, int fatal = 0);
    const char* what() const noexcept override { return m_text.c_str(); }
    // Copies the message text into buffer (truncated, zero-terminated); returns
    // non-zero when a buffer was given.
    int GetErrorMessage(char* buffer, unsigned size, unsigned* helpContext = nullptr) const;
    int IsFatal() const { return m_fatal; }
    unsigned GetErrorCode() const { return m_messageId; }

private:
    unsigned m_messageId;
    unsigned m_helpContext;
    int m_fatal;
    std::string m_text;
};

// Always message 300 ("Internal Error 1001!"), help context 0, fatal.
class CWYParseException : public CWYException {
public:
    CWYParseException() : CWYException(300, 0, 1) {}
};

// Creates the folder part of `path` (text before its last separator) and its
// parents; asks Retry/Cancel through the UI services on failure.
int WY_CreateFullDir(CWYPath path);
int DirectoryExists(const std::string& path);
// Size of a file, -1 when it cannot be read (64-bit).
long long WY_GetFileSize(const CWYPath& path);
// Cleans a stored item path so that it can never leave the folder it is joined to:
//   "../../etc/x" => "etc/x"    "C:\\tmp\\x" => "tmp/x"    "/a/./b/" => "/a/b/"
//   "a/b/../c" => "a/c"         "//x" => "/x"             "..\\..\\" => ""
void WY_NormalizePath(CWYPath& path);
// Plays an embedded sound when the "Sound" setting of section "ST" is on.
void WY_PlaySound(const char* name);

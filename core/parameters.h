// CVOParameters: a named set of named, typed options (numbers, texts and
// text lists) that a wizard or a front end reads and writes by name.
//
// Options marked "save to profile" are read from the settings store when
// they are set up and written back by RegSaveParameters (section = the set's
// name, entry = the option's name).  Lists never go to the settings store.
//
// A whole set can be written to and read from a parameter file (macro files):
//
//   u32 signature     0x73409735 (written, version 650); 0x73409734 (read, version 600)
//   u32 count         number of records
//   str set name
//   count x record:   u32 tag, str name, value
//        tag 0x64564561  number     value: u32
//        tag 0x90845013  text       value: str
//        tag 0x09452345  text list  value: string-array object (below)
//
//   str   length, then the bytes (UTF-8, no terminator):
//         length < 255:       u8 length
//         length < 0xFFFE:    u8 0xFF, u16 length
//         otherwise:          u8 0xFF, u16 0xFFFF, u32 length
//         (on reading, u8 0xFF + u16 0xFFFE announces a UTF-16LE string
//          whose length in code units follows in the same form)
//   string-array object, in the object-stream layout: the first list of a file
//         starts with u16 0xFFFF (new class), u16 schema 0, u16 name length and
//         the class name "CStringArray"; every later list starts with
//         u16 0x8000 | class number (classes and objects are numbered together
//         from 1, so the class is always number 1 here).  Then the element
//         count (u16, or u16 0xFFFF + u32 when >= 0xFFFF) and the elements as str.
//
// All numbers are little-endian.  Lookups by name ignore ASCII case and take
// the first match.  A lookup of a name that was never set up reads as 0, an
// empty text or an empty list, and a write to it changes nothing.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CVOParameters {
public:
    enum : int { PARAM_NUMBER = 0, PARAM_TEXT = 1, PARAM_LIST = 2 };
    // File signatures and record tags.
    static constexpr std::uint32_t kSignature650 = 0x73409735;
    static constexpr std::uint32_t kSignature600 = 0x73409734;
    static constexpr std::uint32_t kTagNumber = 0x64564561;
    static constexpr std::uint32_t kTagText = 0x90845013;
    static constexpr std::uint32_t kTagList = 0x09452345;

    struct PARAM {
        int type = PARAM_NUMBER;
        std::uint32_t number = 0;
        std::string text;
        std::vector<std::string> list;
        std::string name;
        int saveToReg = 0;
    };

    CVOParameters() = default;
    explicit CVOParameters(std::string name) : m_name(std::move(name)) {}
    virtual ~CVOParameters() = default;

    void SetName(const std::string& name) { m_name = name; }
    std::string GetName() const { return m_name; }

    // Appends a number option; with saveToReg its value comes from the
    // settings store, `value` being the default.  Numbers are 32-bit.
    void SetupParameter(const std::string& name, unsigned long value, int saveToReg);
    void SetupParameter(const std::string& name, int value, int saveToReg) {
        SetupParameter(name, static_cast<unsigned long>(static_cast<unsigned>(value)), saveToReg);
    }
    // Appends a text option (same settings rule).
    void SetupParameter(const std::string& name, const std::string& value, int saveToReg);
    void SetupParameter(const std::string& name, const char* value, int saveToReg) {
        SetupParameter(name, std::string(value ? value : ""), saveToReg);
    }
    // Appends an empty text-list option (lists never use the settings store).
    void SetupParameter(const std::string& name, int saveToReg);

    unsigned long GetDWordParameter(const std::string& name) const;
    std::string GetStringParameter(const std::string& name) const;
    // Empties `out`, then appends the list.
    void GetStringArrayParameter(const std::string& name, std::vector<std::string>& out) const;

    void SetParameter(const std::string& name, unsigned long value);
    void SetParameter(const std::string& name, int value) {
        SetParameter(name, static_cast<unsigned long>(static_cast<unsigned>(value)));
    }
    void SetParameter(const std::string& name, const std::string& value);
    void SetParameter(const std::string& name, const char* value) {
        SetParameter(name, std::string(value ? value : ""));
    }
    void SetParameter(const std::string& name, const std::vector<std::string>& value);
    void SetParameterSaveToReg(const std::string& name, int saveToReg);

    // Writes every option marked for it to the settings store (numbers as
    // integers, texts as strings; lists are skipped).
    void RegSaveParameters() const;
    // 1 on success, 0 on failure.  The file is replaced atomically: a failed
    // save leaves an existing file as it was.
    int FileSaveParameters(const std::string& path) const;
    // Appends the records of a file (not marked for the settings store) and
    // takes its set name; 1 on success with `version` 650 or 600, 0 on a
    // missing file, a foreign signature, an unknown record tag or a short
    // read (records read before the fault stay in the set).  A file larger
    // than kMaxFileBytes, or whose lists (back references resolved) would
    // hold more than kMaxListElements strings or kMaxListBytes bytes, is
    // refused as TooLarge: a back reference copies a whole list, so a small
    // hostile file could otherwise make the reader allocate without bound.
    int FileLoadParameters(const std::string& path, unsigned long& version);
    enum class LoadFault {
        None,        // the last load succeeded
        Unreadable,  // missing or unreadable file
        Damaged,     // not a parameter file, or a damaged one
        TooLarge,    // over the limits below
    };
    LoadFault LastLoadFault() const { return m_loadFault; }
    static constexpr std::uint64_t kMaxFileBytes = 256u << 20;
    static constexpr std::uint64_t kMaxListElements = 1u << 20;
    static constexpr std::uint64_t kMaxListBytes = 64u << 20;

    // Inspection.
    std::size_t GetCount() const { return m_params.size(); }
    const PARAM* GetParam(std::size_t index) const;
    const PARAM* GetParam(const std::string& name) const;

    // The serialised-string form (exposed for tests and tools).
    static void WriteString(std::string& out, const std::string& s);

private:
    PARAM* FindParam(const std::string& name);

    std::vector<std::unique_ptr<PARAM>> m_params;
    std::string m_name;
    LoadFault m_loadFault = LoadFault::None;
};

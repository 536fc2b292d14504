// Cabinet reading over libmspack, with the walk over a cabinet set.
//
// libmspack decodes one cabinet or a chain of cabinets merged with append();
// it needs the whole chain loaded before it can decode an entry whose data
// runs on into the next cabinet.  The walk here therefore loads cabinets one
// by one, in the order entries need them, asking the caller each time.
//
// Which entries a cabinet holds "for the first time" is read from its own
// CFFILE table (the folder index values 0xFFFD and 0xFFFF mark entries that
// began in an earlier cabinet); libmspack's merged entry list is matched to
// those entries by folder offset and length, in order, after every merge.
#include "engines/cab/cab_decompress.h"

#include <fcntl.h>
#include <mspack.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/file_util.h"

using namespace wycab;

namespace {

// Header bytes we need to find the entry table (fixed part + reserve sizes).
constexpr std::size_t kProbe = kHeaderFixed + 4;
// A stored name is at most 256 bytes, plus its terminator.
constexpr std::size_t kMaxName = 257;
// Attempts at one next cabinet before the walk gives up (a caller that
// always answers "try again" must not hang the walk).
constexpr int kMaxNextAttempts = 1000;

// One CFFILE entry as read from the cabinet's own table.
struct Entry {
    std::string name;
    std::uint32_t size = 0, offset = 0;
    std::uint16_t folder = 0, date = 0, time = 0, attribs = 0;
    mscabd_file* file = nullptr;  // libmspack's entry, refreshed after each merge
    bool StartsEarlier() const {
        return folder == kFolderContinuedFromPrev || folder == kFolderContinuedPrevAndNext;
    }
};

struct Part {
    // libmspack keeps a pointer to the name it opened: it must not move.
    std::unique_ptr<std::string> path = std::make_unique<std::string>();
    mscabd_cabinet* cab = nullptr;
    std::vector<Entry> entries;
    std::uint16_t flags = 0, setId = 0, index = 0, folders = 0;
    std::string nextName, nextDisk;

    // Whether the entry lies in the folder that goes on in the next
    // cabinet.  Also true for an entry that ends in this cabinet: the
    // decoders read ahead into the following data block, which may be the
    // one split at the boundary.
    bool InContinuedFolder(const Entry& e) const {
        if (!(flags & kFlagNextCabinet)) return false;
        if (e.folder == kFolderContinuedToNext || e.folder == kFolderContinuedPrevAndNext) return true;
        const bool lastFolder = e.folder == kFolderContinuedFromPrev ? folders == 1 : e.folder + 1 == folders;
        if (!lastFolder) return false;
        return std::any_of(entries.begin(), entries.end(), [](const Entry& x) {
            return x.folder == kFolderContinuedToNext || x.folder == kFolderContinuedPrevAndNext;
        });
    }
};

// libmspack's view of one of our handles.
struct MsFile {
    int handle = -1;
    bool output = false;
};

bool ValidUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        if (n == 9 || (n > 0 && i + n >= s.size())) return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

// Names without the UTF-8 attribute are in a Windows code page; the bytes
// are taken as Latin-1 unless they already read as UTF-8.
std::string NameToUtf8(const std::string& raw, std::uint16_t attribs) {
    if ((attribs & kAttrNameIsUtf8) || ValidUtf8(raw)) return raw;
    std::string out;
    for (unsigned char c : raw) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

struct WYCabDecompContext {
    mspack_system sys{};  // first member: libmspack hands it back to us
    WYCAB_ALLOC alloc = nullptr;
    WYCAB_FREE free = nullptr;
    WYCAB_FILEOPS ops;
    WYCAB_ERF* erf = nullptr;
    mscab_decompressor* cabd = nullptr;
    int pendingOutput = -1;   // handle the next "open for writing" stands for
    bool writeFailed = false;

    bool Fail(int oper, int type = 0) {
        if (erf) {
            erf->oper = oper;
            erf->type = type;
            erf->error = true;
        }
        return false;
    }
};

namespace {

// libmspack copies the system structure into its own state and calls
// through the copy, so the callbacks cannot find the context from the
// structure they are handed: the walk keeps it in t_ctx (one walk at a time
// per thread).
thread_local WYCabDecompContext* t_ctx = nullptr;

// ---- libmspack system callbacks over the caller's file callbacks ----

mspack_file* SysOpen(mspack_system*, const char* name, int mode) {
    WYCabDecompContext* c = t_ctx;
    if (!c) return nullptr;
    auto* f = static_cast<MsFile*>(c->alloc(sizeof(MsFile)));
    if (!f) return nullptr;
    new (f) MsFile;
    if (mode == MSPACK_SYS_OPEN_WRITE) {
        // Extraction output: the handle the caller supplied for this entry.
        f->handle = c->pendingOutput;
        f->output = true;
    } else if (mode == MSPACK_SYS_OPEN_READ) {
        f->handle = c->ops.open(name, O_RDONLY, 0);
    }
    if (f->handle < 0) {
        c->free(f);
        return nullptr;
    }
    return reinterpret_cast<mspack_file*>(f);
}

void SysClose(mspack_file* mf) {
    auto* f = reinterpret_cast<MsFile*>(mf);
    if (!f) return;
    // The output handle belongs to the caller (closed on CLOSE_FILE_INFO).
    if (!f->output && f->handle >= 0 && t_ctx) t_ctx->ops.close(f->handle);
    if (t_ctx) t_ctx->free(f);
}

int SysRead(mspack_file* mf, void* buf, int bytes) {
    auto* f = reinterpret_cast<MsFile*>(mf);
    if (!f || f->output || bytes < 0 || !t_ctx) return -1;
    long long r = t_ctx->ops.read(f->handle, buf, std::size_t(bytes));
    return r < 0 ? -1 : int(r);
}

int SysWrite(mspack_file* mf, void* buf, int bytes) {
    auto* f = reinterpret_cast<MsFile*>(mf);
    if (!f || bytes < 0 || !t_ctx) return -1;
    if (!f->output) return -1;
    long long r = t_ctx->ops.write(f->handle, buf, std::size_t(bytes));
    if (r != bytes) {
        t_ctx->writeFailed = true;
        return -1;
    }
    return bytes;
}

int SysSeek(mspack_file* mf, off_t offset, int mode) {
    auto* f = reinterpret_cast<MsFile*>(mf);
    if (!f || f->output || !t_ctx) return -1;
    int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR : SEEK_END;
    return t_ctx->ops.seek(f->handle, offset, whence) < 0 ? -1 : 0;
}

off_t SysTell(mspack_file* mf) {
    auto* f = reinterpret_cast<MsFile*>(mf);
    if (!f || f->output || !t_ctx) return -1;
    return static_cast<off_t>(t_ctx->ops.seek(f->handle, 0, SEEK_CUR));
}

void SysMessage(mspack_file*, const char*, ...) {}  // warnings are not shown

void* SysAlloc(mspack_system*, size_t n) { return t_ctx ? t_ctx->alloc(n) : std::malloc(n); }
void SysFree(void* p) {
    if (t_ctx) t_ctx->free(p);
    else std::free(p);
}
void SysCopy(void* src, void* dst, size_t n) { std::memmove(dst, src, n); }

int MapMspackError(int e) {
    switch (e) {
    case MSPACK_ERR_OPEN: return WYCABD_CABINET_NOT_FOUND;
    case MSPACK_ERR_SIGNATURE: return WYCABD_NOT_A_CABINET;
    case MSPACK_ERR_NOMEMORY: return WYCABD_ALLOC_FAIL;
    case MSPACK_ERR_WRITE: return WYCABD_TARGET_FILE;
    default: return WYCABD_CORRUPT_CABINET;  // read, seek, format, checksum, decoding
    }
}

// Reads the header and CFFILE table of `path` into `p`; a WYCABD_* code.
int ReadTable(WYCabDecompContext* c, Part& p) {
    int h = c->ops.open(p.path->c_str(), O_RDONLY, 0);
    if (h < 0) return WYCABD_CABINET_NOT_FOUND;
    struct Closer {
        WYCabDecompContext* c;
        int h;
        ~Closer() { c->ops.close(h); }
    } closer{c, h};
    long long fileSize = c->ops.seek(h, 0, SEEK_END);
    if (fileSize < 0 || c->ops.seek(h, 0, SEEK_SET) != 0) return WYCABD_CORRUPT_CABINET;
    unsigned char hd[kProbe] = {};
    long long got = c->ops.read(h, hd, sizeof hd);
    if (got < 4 || std::memcmp(hd, "MSCF", 4) != 0) return WYCABD_NOT_A_CABINET;
    if (got < static_cast<long long>(kHeaderFixed)) return WYCABD_CORRUPT_CABINET;
    if (hd[25] != 1) return WYCABD_UNKNOWN_CABINET_VERSION;
    std::uint32_t coffFiles = Get32(hd + 16);
    std::uint16_t nFiles = Get16(hd + 28);
    p.flags = Get16(hd + 30);
    p.folders = Get16(hd + 26);
    p.setId = Get16(hd + 32);
    p.index = Get16(hd + 34);

    // Previous/next names follow the fixed header and its reserve.
    std::size_t pos = kHeaderFixed;
    if (p.flags & kFlagReservePresent) {
        if (got < static_cast<long long>(kProbe)) return WYCABD_CORRUPT_CABINET;
        pos += 4 + Get16(hd + 36);
    }
    auto readString = [&](std::string& out) -> bool {
        char buf[kMaxName];
        if (c->ops.seek(h, static_cast<long long>(pos), SEEK_SET) < 0) return false;
        long long r = c->ops.read(h, buf, sizeof buf);
        if (r <= 0) return false;
        const void* nul = std::memchr(buf, 0, std::size_t(r));
        if (!nul) return false;
        out.assign(buf, std::size_t(static_cast<const char*>(nul) - buf));
        pos += out.size() + 1;
        return true;
    };
    std::string skip;
    if (p.flags & kFlagPrevCabinet)
        if (!readString(skip) || !readString(skip)) return WYCABD_CORRUPT_CABINET;
    if (p.flags & kFlagNextCabinet)
        if (!readString(p.nextName) || !readString(p.nextDisk)) return WYCABD_CORRUPT_CABINET;

    // The entry table: at most what the file holds.
    if (coffFiles >= static_cast<std::uint64_t>(fileSize)) return nFiles ? WYCABD_CORRUPT_CABINET : WYCABD_OK;
    std::size_t want = std::min<std::uint64_t>(static_cast<std::uint64_t>(fileSize) - coffFiles,
                                               std::uint64_t(nFiles) * (kFileFixed + kMaxName));
    std::vector<unsigned char> t(want);
    if (c->ops.seek(h, coffFiles, SEEK_SET) < 0 ||
        c->ops.read(h, t.data(), want) != static_cast<long long>(want))
        return WYCABD_CORRUPT_CABINET;
    std::size_t at = 0;
    p.entries.reserve(nFiles);
    for (unsigned i = 0; i < nFiles; ++i) {
        if (at + kFileFixed >= want) return WYCABD_CORRUPT_CABINET;
        Entry e;
        e.size = Get32(&t[at]);
        e.offset = Get32(&t[at + 4]);
        e.folder = Get16(&t[at + 8]);
        e.date = Get16(&t[at + 10]);
        e.time = Get16(&t[at + 12]);
        e.attribs = Get16(&t[at + 14]);
        at += kFileFixed;
        const void* nul = std::memchr(&t[at], 0, std::min(want - at, kMaxName));
        if (!nul) return WYCABD_CORRUPT_CABINET;
        std::string raw(reinterpret_cast<const char*>(&t[at]), static_cast<const char*>(nul));
        at += raw.size() + 1;
        e.name = NameToUtf8(raw, e.attribs);
        p.entries.push_back(std::move(e));
    }
    return WYCABD_OK;
}

// Finds `name` in `folder`: the exact name, else the first entry that
// matches ignoring ASCII case.  Empty when there is none.
std::string ResolveName(const std::string& folder, const std::string& name) {
    std::string exact = folder + name;
    if (WY_FileExists(exact)) return exact;
    for (const WYDirEntry& d : WY_ListDirectory(folder.empty() ? "." : folder)) {
        if (d.isDir || d.name.size() != name.size()) continue;
        if (std::equal(d.name.begin(), d.name.end(), name.begin(), [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? a + 32 : a) == (b >= 'A' && b <= 'Z' ? b + 32 : b);
            }))
            return folder + d.name;
    }
    return exact;
}

class Walk {
public:
    Walk(WYCabDecompContext* c, WYCAB_NOTIFY notify, void* user) : m_c(c), m_notify(notify), m_user(user) {}
    ~Walk() {
        // Every loaded cabinet is in one chain; closing one frees them all.
        if (!m_parts.empty() && m_parts.front().cab) m_c->cabd->close(m_c->cabd, m_parts.front().cab);
    }

    bool Run(const std::string& folder, const std::string& name) {
        m_folder = folder;
        Part first;
        *first.path = folder + name;
        if (!Load(first)) return false;
        m_parts.push_back(std::move(first));
        Remap();
        for (std::size_t k = 0; k < m_parts.size(); ++k) {
            for (std::size_t i = 0; i < m_parts[k].entries.size(); ++i)
                if (!m_parts[k].entries[i].StartsEarlier() && !DoEntry(k, i)) return false;
            if ((m_parts[k].flags & kFlagNextCabinet) && k + 1 == m_parts.size() && !LoadNext()) return false;
        }
        return true;
    }

private:
    bool Fail(int code) { return m_c->Fail(code); }

    bool Load(Part& p) {
        int code = ReadTable(m_c, p);
        if (code != WYCABD_OK) return Fail(code);
        p.cab = m_c->cabd->open(m_c->cabd, p.path->c_str());
        if (!p.cab) return Fail(MapMspackError(m_c->cabd->last_error(m_c->cabd)));
        return true;
    }

    // Pairs every entry with libmspack's entry, in order, by folder offset
    // and length (merging drops the copies of continued entries).
    void Remap() {
        mscabd_file* f = m_parts.front().cab->files;
        for (Part& p : m_parts) {
            for (Entry& e : p.entries) {
                e.file = nullptr;
                if (&p != &m_parts.front() && e.StartsEarlier()) continue;
                mscabd_file* probe = f;
                while (probe && !(probe->offset == e.offset && probe->length == e.size)) probe = probe->next;
                if (probe) {
                    e.file = probe;
                    f = probe->next;
                }
            }
        }
    }

    // Asks for, opens and appends the cabinet after the last one loaded.
    bool LoadNext() {
        Part& last = m_parts.back();
        std::string path = m_folder;
        int error = 0;
        for (int attempt = 0; attempt < kMaxNextAttempts; ++attempt) {
            WYCAB_NOTIFICATION n;
            n.name = last.nextName.c_str();
            n.diskName = last.nextDisk.c_str();
            n.cabinetPath = &path;
            n.user = m_user;
            n.setId = last.setId;
            n.cabinetIndex = std::uint16_t(last.index + 1);
            n.error = error;
            if (m_notify(WYCABD_NEXT_CABINET, &n) == -1) return Fail(WYCABD_USER_ABORT);
            if (!path.empty() && path.back() != '/') path += '/';
            Part next;
            *next.path = ResolveName(path, last.nextName);
            error = ReadTable(m_c, next);
            if (error == WYCABD_OK && (next.setId != last.setId || next.index != last.index + 1 ||
                                       !(next.flags & kFlagPrevCabinet)))
                error = WYCABD_WRONG_CABINET;
            if (error != WYCABD_OK) continue;
            next.cab = m_c->cabd->open(m_c->cabd, next.path->c_str());
            if (!next.cab) {
                error = MapMspackError(m_c->cabd->last_error(m_c->cabd));
                continue;
            }
            if (m_c->cabd->append(m_c->cabd, last.cab, next.cab) != MSPACK_ERR_OK) {
                m_c->cabd->close(m_c->cabd, next.cab);
                error = WYCABD_WRONG_CABINET;
                continue;
            }
            m_folder = path;
            m_parts.push_back(std::move(next));
            Remap();
            return true;
        }
        return Fail(error ? error : WYCABD_CABINET_NOT_FOUND);
    }

    bool DoEntry(std::size_t k, std::size_t i) {
        // Copies: m_parts may grow (and move) while this entry is handled.
        Entry e = m_parts[k].entries[i];
        WYCAB_NOTIFICATION n;
        n.size = e.size;
        n.name = e.name.c_str();
        n.user = m_user;
        n.date = e.date;
        n.time = e.time;
        n.attribs = e.attribs;
        n.setId = m_parts[k].setId;
        n.cabinetIndex = m_parts[k].index;
        long r = m_notify(WYCABD_COPY_FILE, &n);
        if (r == -1) return Fail(WYCABD_USER_ABORT);
        if (r == 0) return true;
        const int h = static_cast<int>(r);
        auto closeAndFail = [&](int code) {
            m_c->ops.close(h);
            return Fail(code);
        };
        // Data that runs on: the next cabinets must be in the chain first.
        if (m_parts[k].InContinuedFolder(e)) {
            std::size_t need = k + 1;
            while (m_parts.size() <= need) {
                if (!(m_parts.back().flags & kFlagNextCabinet)) return closeAndFail(WYCABD_CORRUPT_CABINET);
                if (!LoadNext()) {
                    m_c->ops.close(h);
                    return false;
                }
            }
            // The entry may run through further cabinets: load until the
            // folder's data is complete (libmspack reports a short folder
            // as a decoding error otherwise).
            while (m_parts.back().flags & kFlagNextCabinet) {
                bool continues = false;
                for (const Entry& x : m_parts.back().entries)
                    if (x.folder == kFolderContinuedPrevAndNext) continues = true;
                if (!continues) break;
                if (!LoadNext()) {
                    m_c->ops.close(h);
                    return false;
                }
            }
            e.file = m_parts[k].entries[i].file;
        }
        if (!e.file) return closeAndFail(WYCABD_CORRUPT_CABINET);
        auto entryFailed = [&](int code) {
            m_c->ops.close(h);
            n.error = code;
            return m_notify(WYCABD_ENTRY_FAILED, &n) == 1 ? true : Fail(code);
        };
        // After damage in a folder the decoder's state is not to be trusted
        // (it goes on past the bad block and hands out wrong data without
        // an error): the later entries of that folder fail too.
        if (m_brokenFolder && e.file->folder == m_brokenFolder) return entryFailed(WYCABD_CORRUPT_CABINET);
        m_c->pendingOutput = h;
        m_c->writeFailed = false;
        int rc = m_c->cabd->extract(m_c->cabd, e.file, "");
        m_c->pendingOutput = -1;
        if (rc != MSPACK_ERR_OK) {
            const int code = m_c->writeFailed ? WYCABD_TARGET_FILE : MapMspackError(rc);
            if (code != WYCABD_CORRUPT_CABINET) return closeAndFail(code);
            // Damaged data: the caller may go on with the other entries.
            m_brokenFolder = e.file->folder;
            return entryFailed(code);
        }
        n.handle = h;
        if (m_notify(WYCABD_CLOSE_FILE_INFO, &n) == -1) return Fail(WYCABD_USER_ABORT);
        return true;
    }

    WYCabDecompContext* m_c;
    const mscabd_folder* m_brokenFolder = nullptr;  // where the data was found damaged
    WYCAB_NOTIFY m_notify;
    void* m_user;
    std::string m_folder;
    std::vector<Part> m_parts;
};

}  // namespace

WYCabDecompContext* WY_CabDecompCreate(WYCAB_ALLOC alloc, WYCAB_FREE free, const WYCAB_FILEOPS* ops,
                                       int /*cpuType*/, WYCAB_ERF* erf) {
    if (erf) *erf = WYCAB_ERF{};
    auto* c = new (std::nothrow) WYCabDecompContext;
    if (!c) {
        if (erf) *erf = WYCAB_ERF{WYCABD_ALLOC_FAIL, ENOMEM, true};
        return nullptr;
    }
    c->alloc = alloc ? alloc : std::malloc;
    c->free = free ? free : std::free;
    const WYCAB_FILEOPS& d = WY_CabPosixFileOps();
    c->ops = d;
    if (ops) {
        if (ops->open) c->ops.open = ops->open;
        if (ops->read) c->ops.read = ops->read;
        if (ops->write) c->ops.write = ops->write;
        if (ops->close) c->ops.close = ops->close;
        if (ops->seek) c->ops.seek = ops->seek;
    }
    c->erf = erf;
    c->sys.open = SysOpen;
    c->sys.close = SysClose;
    c->sys.read = SysRead;
    c->sys.write = SysWrite;
    c->sys.seek = SysSeek;
    c->sys.tell = SysTell;
    c->sys.message = SysMessage;
    c->sys.alloc = SysAlloc;
    c->sys.free = SysFree;
    c->sys.copy = SysCopy;
    WYCabDecompContext* saved = t_ctx;
    t_ctx = c;
    c->cabd = mspack_create_cab_decompressor(&c->sys);
    t_ctx = saved;
    if (!c->cabd) {
        delete c;
        if (erf) *erf = WYCAB_ERF{WYCABD_ALLOC_FAIL, ENOMEM, true};
        return nullptr;
    }
    // Damaged data is an error, never quietly repaired.
    c->cabd->set_param(c->cabd, MSCABD_PARAM_FIXMSZIP, 0);
    c->cabd->set_param(c->cabd, MSCABD_PARAM_SALVAGE, 0);
    return c;
}

bool WY_CabDecompCopy(WYCabDecompContext* c, const char* cabinetName, const char* cabinetFolder, int flags,
                      WYCAB_NOTIFY notify, void* /*decrypt*/, void* user) {
    if (!c || !cabinetName || !notify || flags != 0) return c ? c->Fail(WYCABD_CORRUPT_CABINET) : false;
    if (c->erf) *c->erf = WYCAB_ERF{};
    WYCabDecompContext* saved = t_ctx;
    t_ctx = c;
    bool ok;
    {
        std::string folder = cabinetFolder ? cabinetFolder : "";
        if (!folder.empty() && folder.back() != '/') folder += '/';
        Walk w(c, notify, user);
        ok = w.Run(folder, cabinetName);
    }
    t_ctx = saved;
    return ok;
}

bool WY_CabDecompDestroy(WYCabDecompContext* c) {
    if (!c) return false;
    WYCabDecompContext* saved = t_ctx;
    t_ctx = c;
    mspack_destroy_cab_decompressor(c->cabd);
    t_ctx = saved;
    delete c;
    return true;
}

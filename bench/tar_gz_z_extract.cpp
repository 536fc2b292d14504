// Extracts a whole tar, .gz/.tgz or .Z archive through its archive object,
// the way the batch command does, for timing against the system tools:
//
//   tar_gz_z_extract ARCHIVE DIR
//
// Existing files are replaced.  Exit status 0 on success, 1 on an error.
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

#include "core/archive.h"
#include "formats/gz_file.h"
#include "formats/tar_file.h"
#include "formats/z_file.h"

namespace {

struct Quiet : CWYCompFeedback {
    void OnError(std::string message, int, unsigned) override { std::fprintf(stderr, "%s\n", message.c_str()); }
    unsigned OnQuestion(std::string message, unsigned, unsigned) override {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 7;  // No
    }
    int OnOverWrite(CWYPath, CWYPath, std::string, std::string, std::uint64_t, std::uint64_t) override {
        return 1;
    }
};

std::unique_ptr<CWYArchive> Make(const std::string& path) {
    CWYPath ext = path;
    ext.GetExt();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "tar") return std::make_unique<CVOTarFile>();
    if (ext == "gz" || ext == "tgz") return std::make_unique<CVOGzFile>();
    if (ext == "z") return std::make_unique<CVOZFile>();
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE DIR\n", argv[0]);
        return 2;
    }
    std::unique_ptr<CWYArchive> a = Make(argv[1]);
    if (!a) return 2;
    Quiet fb;
    a->Init();
    a->Open(argv[1]);
    a->SetFeedback(&fb, 0);
    a->ListFiles();
    a->AsyncCommit();
    a->Wait();
    if (a->IsError()) return 1;
    a->SetVariable(WYV_DESTINATION, CWYPath(argv[2]));
    a->SetVariable(WYV_USE_FOLDERS, 1);
    a->SetVariable(WYV_OVERWRITE, 1);
    a->ExtractAll();
    a->AsyncCommit();
    a->Wait();
    return a->IsError() ? 1 : 0;
}

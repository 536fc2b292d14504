// Embedded completion sounds.  The two wave resources are generated
// as small PCM WAV files on first use (a short chime for WAV_Zip, a lower one
// for WAV_END), written once into the program's temporary folder and handed
// to the first player found on PATH, detached, so the worker never waits.
#include "core/sound.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/path.h"

extern char** environ;

namespace {
std::atomic<WYSoundHook> g_hook{nullptr};
std::mutex g_mutex;

void Put16(std::string& s, std::uint16_t v) { s.push_back(char(v & 0xFF)); s.push_back(char(v >> 8)); }
void Put32(std::string& s, std::uint32_t v) { for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF)); }

std::string MakeChime(double f1, double f2) {
    const int rate = 22050;
    const int n = rate / 4;
    std::string pcm;
    for (int i = 0; i < n; ++i) {
        double t = double(i) / rate;
        double f = i < n / 2 ? f1 : f2;
        double env = 1.0 - double(i % (n / 2)) / (n / 2);
        auto v = static_cast<std::int16_t>(std::sin(2 * M_PI * f * t) * env * 8000);
        Put16(pcm, static_cast<std::uint16_t>(v));
    }
    std::string wav = "RIFF";
    Put32(wav, static_cast<std::uint32_t>(36 + pcm.size()));
    wav += "WAVEfmt ";
    Put32(wav, 16); Put16(wav, 1); Put16(wav, 1); Put32(wav, rate); Put32(wav, rate * 2);
    Put16(wav, 2); Put16(wav, 16);
    wav += "data";
    Put32(wav, static_cast<std::uint32_t>(pcm.size()));
    return wav + pcm;
}

std::string FindPlayer() {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    for (const char* player : {"pw-play", "paplay", "aplay"}) {
        std::size_t start = 0;
        while (start <= p.size()) {
            std::size_t end = p.find(':', start);
            if (end == std::string::npos) end = p.size();
            std::string cand = p.substr(start, end - start) + "/" + player;
            if (::access(cand.c_str(), X_OK) == 0) return cand;
            start = end + 1;
        }
    }
    return std::string();
}
}  // namespace

void WY_SetSoundHook(WYSoundHook hook) { g_hook = hook; }

void WY_PlayEmbeddedSound(const char* name) {
    if (!name) return;
    if (WYSoundHook hook = g_hook.load()) {
        hook(name);
        return;
    }
    double f1, f2;
    if (std::strcmp(name, "WAV_Zip") == 0) { f1 = 880; f2 = 1320; }
    else if (std::strcmp(name, "WAV_END") == 0) { f1 = 660; f2 = 440; }
    else return;
    std::lock_guard lock(g_mutex);
    std::string player = FindPlayer();
    if (player.empty()) return;
    CWYPath file;
    file.GetTempDir();
    file = file ^ (std::string(name) + ".wav");
    struct stat st{};
    if (::lstat(file.c_str(), &st) != 0) {
        std::string wav = MakeChime(f1, f2);
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd < 0) return;
        bool ok = ::write(fd, wav.data(), wav.size()) == static_cast<ssize_t>(wav.size());
        ::close(fd);
        if (!ok) return;
    }
    // Double fork so the player is never our zombie and we never wait for it.
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::fork() == 0) {
            int devnull = ::open("/dev/null", O_RDWR);
            if (devnull >= 0) { ::dup2(devnull, 0); ::dup2(devnull, 1); ::dup2(devnull, 2); }
            const char* argv[] = {player.c_str(), file.c_str(), nullptr};
            ::execv(player.c_str(), const_cast<char* const*>(argv));
        }
        ::_exit(0);
    }
    if (pid > 0) ::waitpid(pid, nullptr, 0);
}

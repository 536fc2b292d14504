// Folder-tree filing speed: builds the tree a listing produces for
//   1. 1,000,000 items spread over 10,000 folders (100 per folder, 3 levels,
//      in listing order: a folder's entries together),
//   2. 200,000 items in one folder,
// and prints items per second.  Run from a release build:
//   build/bin/tree_bench
#include <chrono>
#include <ctime>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/item.h"

namespace {

struct Result {
    double seconds;     // wall time
    double cpuSeconds;  // this thread's CPU time (steady when the machine is busy)
    std::size_t items;
};

double ThreadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

Result Build(std::vector<std::unique_ptr<CWYItem>>& items) {
    auto start = std::chrono::steady_clock::now();
    double cpu0 = ThreadCpu();
    CWYTreeItem* root = CWYTreeItem::Create(std::string(), CWYPath(), nullptr);
    for (auto& it : items) root->Add(it.get());
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = ThreadCpu() - cpu0;
    root->Free();
    return {secs, cpu, items.size()};
}

std::unique_ptr<CWYItem> Item(std::string path, std::string name, std::size_t i) {
    auto it = std::make_unique<CWYItem>();
    it->path = std::move(path);
    it->name = std::move(name);
    it->size = 1000 + i % 5000;
    it->packedSize = 400 + i % 2000;
    it->time = CWYTime(static_cast<std::int64_t>(1600000000 + i));
    it->index = static_cast<std::int64_t>(i);
    return it;
}

void Report(const char* what, const Result& r) {
    std::printf("%-36s %8zu items  wall %6.3f s  cpu %6.3f s  %10.0f items/s (cpu)\n", what, r.items,
                r.seconds, r.cpuSeconds, r.items / r.cpuSeconds);
}

}  // namespace

int main() {
    {
        std::vector<std::unique_ptr<CWYItem>> items;
        items.reserve(1000000);
        for (std::size_t i = 0; i < 1000000; ++i) {
            // Listings give a folder's entries together, as archives store them.
            std::size_t folder = i / 100;
            std::string path = "top" + std::to_string(folder / 1000) + "/mid" + std::to_string(folder / 100) +
                               "/leaf" + std::to_string(folder);
            items.push_back(Item(std::move(path), "file" + std::to_string(i) + ".txt", i));
        }
        Report("1,000,000 items in 10,000 folders", Build(items));
    }
    {
        std::vector<std::unique_ptr<CWYItem>> items;
        items.reserve(200000);
        for (std::size_t i = 0; i < 200000; ++i) items.push_back(Item("one", "file" + std::to_string(i), i));
        Report("200,000 items in one folder", Build(items));
    }
    return 0;
}

// CWYArchive: queues, variables, the commit and its worker thread.
//
// Commit order on the worker: expand the queued patterns and folders, list,
// test, extract, delete, add.  Between steps the abort flag is checked; an
// abort runs the cleanup (queues emptied, variables freed, idle event
// signalled) without the completion sound.  Exceptions never cross the
// worker: one that escapes goes to the bug-report hook and sets the error flag.
#include "core/archive.h"

#include <exception>

#include "core/sound.h"
#include "platform/strings.h"

namespace {
// Used when no feedback is attached: the default behaviour at the end of
// the chain, shared by all archives (it holds no per-archive state that
// matters between calls).
CWYCompFeedback& DefaultFeedback() {
    static thread_local CWYCompFeedback fb;
    return fb;
}

WYWorkerFaultHook g_faultHook = nullptr;
WYThreadSetupHook g_threadSetupHook = nullptr;
}  // namespace

void WY_SetWorkerFaultHook(WYWorkerFaultHook hook) { g_faultHook = hook; }
void WY_SetWorkerThreadSetupHook(WYThreadSetupHook hook) { g_threadSetupHook = hook; }

CWYArchive::CWYArchive() = default;

CWYArchive::~CWYArchive() {
    if (workerThread.joinable()) {
        // The caller must not destroy a running archive; be safe anyway.
        idleEvent.Wait();
        idleEvent.Set();
        workerThread.join();
    }
}

void CWYArchive::SetComment(std::string) {}
void CWYArchive::ConvertToSFX(CWYPath) {}
int CWYArchive::IsArchive() { return 1; }
int CWYArchive::IsSupported(unsigned long flags) { return static_cast<int>(flags & capabilities); }

void CWYArchive::Init() {
    if (m_initialised) return;
    m_initialised = true;
    items.reserve(20);
    _Init();
}

void CWYArchive::SetFeedback(CWYCompFeedback* fb, int replace) {
    Wait();
    if (!fb) return;
    fb->archive = this;
    if (!replace) fb->next = feedback;
    feedback = fb;
}

void CWYArchive::DelLastFeedback() {
    if (feedback) feedback = feedback->next;
}

void CWYArchive::SetOwnerWindow(WYWindow owner) {
    for (CWYCompFeedback* f = feedback; f; f = f->next) f->ownerWindow = owner;
}

void CWYArchive::SetVariable(unsigned long id, unsigned long value) {
    if (id >= WYV_COUNT) return;
    if (!variables[id]) variables[id] = std::make_unique<WYA_VAR>();
    variables[id]->number = value;
    variables[id]->kind = 0;
}

void CWYArchive::SetVariable(unsigned long id, const CWYPath& text) {
    if (id >= WYV_COUNT) return;
    if (!variables[id]) variables[id] = std::make_unique<WYA_VAR>();
    variables[id]->text = text;
    variables[id]->kind = 1;
}

void CWYArchive::GetVariable(unsigned long id, unsigned long& value) const {
    value = (id < WYV_COUNT && variables[id]) ? variables[id]->number : 0;
}

void CWYArchive::GetVariable(unsigned long id, CWYPath& text) const {
    text = (id < WYV_COUNT && variables[id]) ? variables[id]->text : CWYPath();
}

void CWYArchive::SetDefaults() {
    Wait();
    FreeVariables();
}

void CWYArchive::FreeVariables() {
    for (auto& v : variables) v.reset();
}

CWYCompFeedback* CWYArchive::Feedback() {
    if (feedback) return feedback;
    CWYCompFeedback& d = DefaultFeedback();
    d.archive = this;
    return &d;
}

CWYItem* CWYArchive::AddItem(std::unique_ptr<CWYItem> item) {
    if (DropsListedItems()) {
        item->index = m_dropped++;
        if (feedback) feedback->OnList_File(item.get());
        m_spareItem = std::move(item);
        return nullptr;
    }
    item->index = static_cast<std::int64_t>(items.size());
    CWYItem* raw = item.get();
    items.push_back(std::move(item));
    if (feedback) feedback->OnList_File(raw);
    return raw;
}

std::unique_ptr<CWYItem> CWYArchive::SpareItem() {
    if (!m_spareItem) return std::make_unique<CWYItem>();
    std::unique_ptr<CWYItem> item = std::move(m_spareItem);
    // The strings keep their buffers; everything else starts afresh.
    item->name.clear();
    item->path.clear();
    item->comment.clear();
    item->time = CWYTime();
    item->size = item->packedSize = 0;
    item->isFolder = 0;
    item->handlerData = 0;
    item->index = -1;
    item->attributes = 0;
    item->encrypted = 0;
    return item;
}

void CWYArchive::ReportError(const std::string& message) {
    errorFlag = 1;
    Feedback()->OnError(message, 0, 0);
}

unsigned CWYArchive::AskYesNo(const std::string& message) {
    if (!feedback) return WY_IDNO;
    return feedback->OnQuestion(message, WY_MB_YESNO | WY_MB_ICONEXCLAMATION, 0);
}

bool CWYArchive::EntryFailed(const CWYPath& entry, unsigned code, const std::string& question) {
    if (int go = feedback ? feedback->OnEntryFailed(entry, code) : -1; go >= 0) {
        errorFlag = 1;
        return go != 0;
    }
    if (AskYesNo(question) == WY_IDYES) return true;
    errorFlag = 1;
    return false;
}

void CWYArchive::EntryFailedNotice(const CWYPath& entry, unsigned code, const std::string& message) {
    if (feedback && feedback->OnEntryFailed(entry, code) >= 0) {
        errorFlag = 1;
        return;
    }
    ReportError(message);
}

// ---- requests ----

void CWYArchive::ListFiles() {
    Wait();
    listRequested = 1;
}

void CWYArchive::Test() { testRequested = 1; }

void CWYArchive::Extract(unsigned long index) {
    Wait();
    if (!IdExists(index, 0)) extractIds.push_back(index);
}

void CWYArchive::Delete(unsigned long index) {
    Wait();
    if (!IdExists(index, 1)) deleteIds.push_back(index);
}

void CWYArchive::ListAndExtractAll() {
    Wait();
    listRequested = 1;
    extractIds.clear();
    m_extractAsListed = extractsAsListed;
}

void CWYArchive::ExtractAll() {
    Wait();
    extractIds.clear();
    extractIds.reserve(items.size());
    for (unsigned long i = 0; i < items.size(); ++i) extractIds.push_back(i);
}

namespace {
bool EndsWithSep(const std::string& s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }
}  // namespace

void CWYArchive::Extract(const CWYPath& path) {
    Wait();
    (EndsWithSep(path) ? extractFolders : extractPaths).push_back(path);
}

void CWYArchive::Delete(const CWYPath& path) {
    Wait();
    (EndsWithSep(path) ? deleteFolders : deletePaths).push_back(path);
}

void CWYArchive::Add(const CWYPath& path) {
    if (EndsWithSep(path)) addFolders.push_back(path);
    else if (path.IsWildcard()) addWildcards.push_back(path);
    else addFiles.push_back(path);
}

int CWYArchive::IdExists(unsigned long index, int deleteList) const {
    const auto& ids = deleteList ? deleteIds : extractIds;
    for (unsigned long id : ids)
        if (id == index) return 1;
    return 0;
}

// ---- commit and worker ----

void CWYArchive::AsyncCommit() {
    idleEvent.Wait();
    errorFlag = 0;
    abortFlag = 0;
    if (workerThread.joinable()) workerThread.join();
    try {
        workerThread = std::thread([this] { WorkerMain(); });
    } catch (...) {
        idleEvent.Set();
        throw CWYException(301, 0, 1);
    }
}

void CWYArchive::Wait() {
    idleEvent.Wait();
    idleEvent.Set();
}

void CWYArchive::PumpMessages(const std::function<void()>& pump) {
    for (;;) {
        if (pump) pump();
        if (idleEvent.WaitFor(20)) break;
    }
    idleEvent.Set();
}

void CWYArchive::Cleanup() {
    extractIds.clear();
    addFiles.clear();
    deleteIds.clear();
    listRequested = 0;
    testRequested = 0;
    m_extractAsListed = false;
    // Expansion queues too: an abort during expansion must not leave
    // requests behind for the next commit.
    addFolders.clear();
    addWildcards.clear();
    extractPaths.clear();
    extractFolders.clear();
    deletePaths.clear();
    deleteFolders.clear();
    FreeVariables();
}

bool CWYArchive::PrepareDestination() {
    CWYPath dest = GetText(WYV_DESTINATION);
    if (!dest.empty()) {
        dest.AppendSlash();
        if (!WY_CreateFullDir(dest)) {
            errorFlag = 1;
            abortFlag = 1;
            extractIds.clear();
            if (feedback) feedback->OnExt_End();
            Cleanup();
            return false;
        }
    }
    m_output.Close();  // the destination may differ from the last run
    return true;
}

void CWYArchive::WorkerMain() {
    // A listing alone makes no sound; one that extracts is an extraction.
    const bool listing = listRequested != 0 && !m_extractAsListed;
    bool aborted = false;
    if (g_threadSetupHook) g_threadSetupHook();
    try {
        auto abortNow = [&] {
            if (!abortFlag) return false;
            Cleanup();
            aborted = true;
            return true;
        };
        do {
            // 3. Expansion of the queued requests, each queue in arrival order.
            for (std::size_t i = 0; i < addFolders.size() && !abortFlag; ++i) AddFolder(addFolders[i]);
            addFolders.clear();
            for (std::size_t i = 0; i < addWildcards.size() && !abortFlag; ++i) AddWildcard(addWildcards[i]);
            addWildcards.clear();
            for (std::size_t i = 0; i < extractFolders.size() && !abortFlag; ++i) ExpandFolder(extractFolders[i], 0);
            extractFolders.clear();
            for (std::size_t i = 0; i < extractPaths.size() && !abortFlag; ++i) ExpandWildcard(extractPaths[i], 0);
            extractPaths.clear();
            for (std::size_t i = 0; i < deleteFolders.size() && !abortFlag; ++i) ExpandFolder(deleteFolders[i], 1);
            deleteFolders.clear();
            for (std::size_t i = 0; i < deletePaths.size() && !abortFlag; ++i) ExpandWildcard(deletePaths[i], 1);
            deletePaths.clear();
            if (abortNow()) break;

            if (feedback) feedback->OnSearch_File(WY_LoadString(1593));

            if (listRequested) {
                const bool extracting = m_extractAsListed;
                if (extracting && !PrepareDestination()) {
                    aborted = true;
                    break;
                }
                if (feedback) feedback->OnList_Begin();
                items.clear();
                m_dropped = 0;
                _ListThread();
                if (feedback) feedback->OnList_End();
                listRequested = 0;
                if (extracting) {
                    m_output.Close();
                    m_extractAsListed = false;
                    extractIds.clear();
                    if (feedback) feedback->OnExt_End();
                }
            }
            if (abortNow()) break;

            if (testRequested) {
                if (feedback) feedback->OnTest_Begin();
                _TestThread();
                testRequested = 0;
                if (feedback) feedback->OnTest_End();
            }
            if (abortNow()) break;

            if (!extractIds.empty()) {
                if (!PrepareDestination()) {
                    aborted = true;
                    break;
                }
                _ExtThread();
                m_output.Close();
                extractIds.clear();
                if (feedback) feedback->OnExt_End();
            }
            if (abortNow()) break;

            if (!deleteIds.empty()) {
                _DelThread();
                deleteIds.clear();
            }
            if (abortNow()) break;

            if (!addFiles.empty()) {
                if (GetNumber(WYV_SPANNING) & 2) {
                    if (!WipeDisk()) {
                        abortFlag = 1;
                        Cleanup();
                        aborted = true;
                        break;
                    }
                }
                bool move = false;
                if (variables[WYV_ACTION] && GetNumber(WYV_ACTION) == WY_ACTION_MOVE) {
                    SetVariable(WYV_ACTION, 0UL);
                    move = true;
                }
                m_keptSources.clear();
                _AddThread();
                if (move && !errorFlag && !abortFlag) DeleteAddedFiles();
                m_keptSources.clear();
                addFiles.clear();
                if (feedback) feedback->OnAdd_End();
            }
            FreeVariables();
        } while (false);
    } catch (const std::exception& e) {
        errorFlag = 1;
        if (g_faultHook) g_faultHook(e.what());
        Cleanup();
    } catch (...) {
        errorFlag = 1;
        if (g_faultHook) g_faultHook("unknown exception");
        Cleanup();
    }
    // The sound is started (it never blocks) before the archive is handed
    // back, so a caller that waits sees the whole commit, sound included.
    if (!aborted && !listing) WY_PlaySound("WAV_Zip");
    idleEvent.Set();
}

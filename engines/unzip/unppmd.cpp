// Method 98: PPMd variant I, revision 1, behind the zip format's two-byte
// parameter word.
//
//   parameter word (little-endian)   bits
//     model order - 1                 0-3    orders 2 to 16
//     model memory in MiB - 1         4-11   1 to 256 MiB
//     restoration method              12-15  0 restart, 1 cut off
//
// The rest of the entry's data is one carry-less range-coded stream that
// starts with four code bytes.  The decoder rebuilds the encoder's model
// symbol by symbol: a tree of contexts (the bytes before the next one),
// each holding the symbols seen after it with their frequencies; a symbol
// missing from a context is coded as an escape to its shorter suffix
// context, and the escape's probability comes from secondary estimation
// tables.  Everything the model holds lives in one block of the stated
// size, carved up by a small allocator in 12-byte units; when the block
// is full the model starts again (method 0) or prunes itself (method 1).
// The allocator's exact behaviour is part of the format: the encoder and
// the decoder must run out of memory at the same symbol.
//
// Memory: the block is at most 256 MiB (the field cannot say more), and it
// is allocated untouched, so pages are used only as the model grows; a
// block the system refuses is warning 4.  Damaged data cannot make the
// model inconsistent (every decoded symbol is one the encoder could have
// coded); it ends in a data error, at the latest when the packed data are
// used up.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engines/unzip/unzip_internal.h"

namespace wyunzip {

namespace {

constexpr unsigned kUnitSize = 12;
constexpr unsigned kIndexCount = 38;      // block sizes the allocator keeps lists of
constexpr unsigned kMaxOrder = 16;
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kBinScale = 1u << 14;  // binary contexts' probability scale
constexpr std::uint32_t kTop = 1u << 24;
constexpr std::uint32_t kBottom = 1u << 15;
constexpr std::uint32_t kFreeStamp = 0xFFFFFFFF;

constexpr std::uint16_t kBinEscapeStart[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// The model's records, laid out in the memory block.  References between
// them are 32-bit offsets from the block's start; 0 is no reference.
struct State {  // 6 bytes: a symbol of a context
    std::uint8_t symbol;
    std::uint8_t freq;
    std::uint16_t successorLow;  // the context that follows, or a text position
    std::uint16_t successorHigh;
    std::uint32_t Successor() const { return successorLow | (static_cast<std::uint32_t>(successorHigh) << 16); }
    void SetSuccessor(std::uint32_t v) {
        successorLow = static_cast<std::uint16_t>(v);
        successorHigh = static_cast<std::uint16_t>(v >> 16);
    }
};

struct Context {  // one unit
    std::uint8_t numStats;   // symbols - 1; 0 keeps its one symbol in place
    std::uint8_t flags;      // 0x04 rescaled, 0x08 a symbol >= 0x40, 0x10 entered by one
    std::uint16_t summFreq;  // with numStats 0: the one state's symbol and freq
    std::uint32_t stats;     // with numStats 0: the one state's successor
    std::uint32_t suffix;
    State* OneState() { return reinterpret_cast<State*>(&summFreq); }
};
static_assert(sizeof(State) == 6 && sizeof(Context) == kUnitSize);

struct FreeNode {  // a free block
    std::uint32_t stamp;  // kFreeStamp while free
    std::uint32_t next;
    std::uint32_t units;
};
static_assert(sizeof(FreeNode) == kUnitSize);

struct See {  // adaptive escape estimate
    std::uint16_t summ;
    std::uint8_t shift;
    std::uint8_t count;
    unsigned Mean() {
        unsigned r = summ >> shift;
        summ = static_cast<std::uint16_t>(summ - r);
        return r + (r == 0);
    }
    void Update() {
        if (shift < kPeriodBits && --count == 0) {
            summ = static_cast<std::uint16_t>(summ << 1);
            count = static_cast<std::uint8_t>(3u << shift++);
        }
    }
};

// Tables that depend on nothing.
struct Tables {
    std::uint8_t indexUnits[kIndexCount];  // units of each block size
    std::uint8_t unitsIndex[128];          // smallest block size holding n + 1 units
    std::uint8_t ns2bsIndex[256];
    std::uint8_t ns2Index[260];
    Tables() {
        unsigned units = 0, n = 0;
        for (unsigned i = 0; i < kIndexCount; ++i) {
            units += i < 12 ? i / 4 + 1 : 4;
            while (n < units) unitsIndex[n++] = static_cast<std::uint8_t>(i);
            indexUnits[i] = static_cast<std::uint8_t>(units);
        }
        ns2bsIndex[0] = 0;
        ns2bsIndex[1] = 2;
        std::memset(ns2bsIndex + 2, 4, 9);
        std::memset(ns2bsIndex + 11, 6, 256 - 11);
        unsigned i = 0;
        for (; i < 5; ++i) ns2Index[i] = static_cast<std::uint8_t>(i);
        unsigned value = 5, left = 1;
        for (; i < 260; ++i) {
            ns2Index[i] = static_cast<std::uint8_t>(value);
            if (--left == 0) left = ++value - 4;
        }
    }
};
const Tables kTables;

class Ppmd8 {
public:
    explicit Ppmd8(EntryInput& in) : m_in(in) {}
    ~Ppmd8() { std::free(m_block); }
    Ppmd8(const Ppmd8&) = delete;
    Ppmd8& operator=(const Ppmd8&) = delete;

    // Allocates the model's block (not touched yet); false when refused.
    bool Allocate(std::uint32_t size);
    void Start(unsigned order, unsigned restoration);
    // Reads the range decoder's first bytes; false when they are impossible.
    bool StartDecoder();
    // The next symbol; -1 the end mark, -2 damaged data.
    int DecodeSymbol();
    // Bytes asked for after the packed data ended.
    unsigned ReadsPastEnd() const { return m_pastEnd; }

private:
    // ---- references ----
    std::uint32_t Ref(const void* p) const {
        return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(p) - m_block);
    }
    Context* Ctx(std::uint32_t ref) const { return reinterpret_cast<Context*>(m_block + ref); }
    State* Stats(const Context* c) const { return reinterpret_cast<State*>(m_block + c->stats); }
    FreeNode* Node(std::uint32_t ref) const { return reinterpret_cast<FreeNode*>(m_block + ref); }
    std::uint8_t* Ptr(std::uint32_t ref) const { return m_block + ref; }
    Context* Suffix(const Context* c) const { return Ctx(c->suffix); }
    static unsigned UnitsOf(unsigned index) { return kTables.indexUnits[index]; }
    static unsigned IndexOf(unsigned units) { return kTables.unitsIndex[units - 1]; }
    static std::uint32_t Bytes(unsigned units) { return units * kUnitSize; }

    // ---- the allocator ----
    void InsertNode(void* p, unsigned index);
    void* RemoveNode(unsigned index);
    void SplitBlock(void* p, unsigned oldIndex, unsigned newIndex);
    void GlueFreeBlocks();
    void* AllocUnitsRare(unsigned index);
    void* AllocUnits(unsigned index);
    void* ShrinkUnits(void* old, unsigned oldUnits, unsigned newUnits);
    void FreeUnits(void* p, unsigned units) { InsertNode(p, IndexOf(units)); }
    void SpecialFreeUnit(void* p);
    void* MoveUnitsUp(void* old, unsigned units);
    void ExpandTextArea();
    std::uint32_t UsedMemory() const;

    // ---- the model ----
    void Restart();
    void Refresh(Context* c, unsigned oldUnits, unsigned scale);
    std::uint32_t CutOff(Context* c, unsigned order);
    void Restore(Context* upTo);
    Context* CreateSuccessors(bool skip, State* s1, Context* c);
    Context* ReduceOrder(State* s1, Context* c);
    void UpdateModel();
    void Rescale();
    See* EscapeEstimate(unsigned masked, std::uint32_t& escFreq);
    void NextContext();
    void UpdateFirst();
    void UpdateOther();
    void UpdateBinary();
    void UpdateAfterEscape();

    // ---- the range decoder ----
    std::uint32_t NextByte() {
        int b = m_in.ReadByte();
        if (b >= 0) return static_cast<std::uint32_t>(b);
        ++m_pastEnd;
        return 0;
    }
    bool Threshold(std::uint32_t total, std::uint32_t& count) {
        m_range /= total;
        if (m_range == 0) return false;
        count = m_code / m_range;
        return true;
    }
    void Consume(std::uint32_t start, std::uint32_t size);

    EntryInput& m_in;
    unsigned m_pastEnd = 0;
    std::uint32_t m_range = 0, m_code = 0, m_low = 0;

    std::uint8_t* m_block = nullptr;
    std::uint32_t m_size = 0;
    std::uint8_t* m_text = nullptr;        // grows up from the block's start
    std::uint8_t* m_unitsStart = nullptr;  // units live from here to the end
    std::uint8_t* m_loUnit = nullptr;      // the untouched gap is [m_loUnit, m_hiUnit)
    std::uint8_t* m_hiUnit = nullptr;
    std::uint32_t m_glueCount = 0;
    std::uint32_t m_freeList[kIndexCount] = {};
    std::uint32_t m_stamps[kIndexCount] = {};

    Context* m_minContext = nullptr;
    Context* m_maxContext = nullptr;
    State* m_found = nullptr;
    unsigned m_orderFall = 0, m_initEsc = 0, m_prevSuccess = 0, m_maxOrder = 0, m_restoration = 0;
    std::int32_t m_runLength = 0, m_initRunLength = 0;
    See m_dummySee{};
    See m_see[24][32] = {};
    std::uint16_t m_binSumm[25][64] = {};
};

// The block starts 4 bytes in, so that no record sits at reference 0.
constexpr std::uint32_t kAlign = 4;

bool Ppmd8::Allocate(std::uint32_t size) {
    m_block = static_cast<std::uint8_t*>(std::malloc(kAlign + static_cast<std::size_t>(size)));
    m_size = size;
    if (m_block == nullptr) return false;
    std::memset(m_block, 0, kAlign);  // what reference 0 reads as a context
    return true;
}

// ---- the allocator ----

void Ppmd8::InsertNode(void* p, unsigned index) {
    auto* node = static_cast<FreeNode*>(p);
    node->stamp = kFreeStamp;
    node->next = m_freeList[index];
    node->units = UnitsOf(index);
    m_freeList[index] = Ref(node);
    ++m_stamps[index];
}

void* Ppmd8::RemoveNode(unsigned index) {
    FreeNode* node = Node(m_freeList[index]);
    m_freeList[index] = node->next;
    --m_stamps[index];
    return node;
}

// Keeps the first newIndex-sized part of a block, frees the rest.
void Ppmd8::SplitBlock(void* p, unsigned oldIndex, unsigned newIndex) {
    unsigned rest = UnitsOf(oldIndex) - UnitsOf(newIndex);
    auto* tail = static_cast<std::uint8_t*>(p) + Bytes(UnitsOf(newIndex));
    unsigned index = IndexOf(rest);
    if (UnitsOf(index) != rest) {
        unsigned fit = UnitsOf(--index);
        InsertNode(tail + Bytes(fit), rest - fit - 1);
    }
    InsertNode(tail, index);
}

// Joins neighbouring free blocks and sorts them into the lists again.
void Ppmd8::GlueFreeBlocks() {
    std::uint32_t head = 0;
    std::uint32_t* link = &head;
    m_glueCount = 1u << 13;
    std::memset(m_stamps, 0, sizeof m_stamps);
    // The gap after the last unit is not free; the top unit is the root
    // context, which is never freed, so the walk stops there.
    if (m_loUnit != m_hiUnit) reinterpret_cast<FreeNode*>(m_loUnit)->stamp = 0;

    for (unsigned i = 0; i < kIndexCount; ++i) {
        std::uint32_t next = m_freeList[i];
        m_freeList[i] = 0;
        while (next != 0) {
            FreeNode* node = Node(next);
            if (node->units != 0) {
                *link = next;
                link = &node->next;
                for (FreeNode* after = node + node->units; after->stamp == kFreeStamp; after = node + node->units) {
                    node->units += after->units;
                    after->units = 0;
                }
            }
            next = node->next;
        }
    }
    *link = 0;

    while (head != 0) {
        FreeNode* node = Node(head);
        head = node->next;
        unsigned units = node->units;
        if (units == 0) continue;
        for (; units > 128; units -= 128, node += 128) InsertNode(node, kIndexCount - 1);
        unsigned index = IndexOf(units);
        if (UnitsOf(index) != units) {
            unsigned fit = UnitsOf(--index);
            InsertNode(node + fit, units - fit - 1);
        }
        InsertNode(node, index);
    }
}

void* Ppmd8::AllocUnitsRare(unsigned index) {
    if (m_glueCount == 0) {
        GlueFreeBlocks();
        if (m_freeList[index] != 0) return RemoveNode(index);
    }
    unsigned larger = index;
    do {
        if (++larger == kIndexCount) {
            // Nothing free is large enough: take it from the text area's end.
            std::uint32_t bytes = Bytes(UnitsOf(index));
            --m_glueCount;
            if (static_cast<std::uint32_t>(m_unitsStart - m_text) > bytes) return m_unitsStart -= bytes;
            return nullptr;
        }
    } while (m_freeList[larger] == 0);
    void* block = RemoveNode(larger);
    SplitBlock(block, larger, index);
    return block;
}

void* Ppmd8::AllocUnits(unsigned index) {
    if (m_freeList[index] != 0) return RemoveNode(index);
    std::uint32_t bytes = Bytes(UnitsOf(index));
    if (bytes <= static_cast<std::uint32_t>(m_hiUnit - m_loUnit)) {
        void* block = m_loUnit;
        m_loUnit += bytes;
        return block;
    }
    return AllocUnitsRare(index);
}

void* Ppmd8::ShrinkUnits(void* old, unsigned oldUnits, unsigned newUnits) {
    unsigned oldIndex = IndexOf(oldUnits), newIndex = IndexOf(newUnits);
    if (oldIndex == newIndex) return old;
    if (m_freeList[newIndex] != 0) {
        void* block = RemoveNode(newIndex);
        std::memcpy(block, old, Bytes(newUnits));
        InsertNode(old, oldIndex);
        return block;
    }
    SplitBlock(old, oldIndex, newIndex);
    return old;
}

// Frees one unit; the unit at the units' start goes back to the text area.
void Ppmd8::SpecialFreeUnit(void* p) {
    if (static_cast<std::uint8_t*>(p) != m_unitsStart)
        InsertNode(p, 0);
    else
        m_unitsStart += kUnitSize;
}

// Moves a block near the units' start to a free block higher up, so that
// the text area can grow.
void* Ppmd8::MoveUnitsUp(void* old, unsigned units) {
    unsigned index = IndexOf(units);
    if (static_cast<std::uint8_t*>(old) > m_unitsStart + 16 * 1024 || Ref(old) > m_freeList[index]) return old;
    void* block = RemoveNode(index);
    std::memcpy(block, old, Bytes(units));
    if (static_cast<std::uint8_t*>(old) != m_unitsStart)
        InsertNode(old, index);
    else
        m_unitsStart += Bytes(UnitsOf(index));
    return block;
}

// Gives the free blocks at the units' start back to the text area.
void Ppmd8::ExpandTextArea() {
    std::uint32_t count[kIndexCount] = {};
    if (m_loUnit != m_hiUnit) reinterpret_cast<FreeNode*>(m_loUnit)->stamp = 0;
    auto* node = reinterpret_cast<FreeNode*>(m_unitsStart);
    for (; node->stamp == kFreeStamp; node += node->units) {
        node->stamp = 0;
        ++count[IndexOf(node->units)];
    }
    m_unitsStart = reinterpret_cast<std::uint8_t*>(node);
    // Unlink the blocks just taken (stamp 0) from their lists.
    for (unsigned i = 0; i < kIndexCount; ++i) {
        std::uint32_t* link = &m_freeList[i];
        while (count[i] != 0) {
            FreeNode* n = Node(*link);
            while (n->stamp == 0) {
                *link = n->next;
                n = Node(*link);
                --m_stamps[i];
                if (--count[i] == 0) break;
            }
            link = &n->next;
        }
    }
}

std::uint32_t Ppmd8::UsedMemory() const {
    std::uint32_t freeUnits = 0;
    for (unsigned i = 0; i < kIndexCount; ++i) freeUnits += m_stamps[i] * UnitsOf(i);
    return m_size - static_cast<std::uint32_t>(m_hiUnit - m_loUnit) - static_cast<std::uint32_t>(m_unitsStart - m_text) -
           Bytes(freeUnits);
}

// ---- the model ----

void Ppmd8::Start(unsigned order, unsigned restoration) {
    m_maxOrder = order;
    m_restoration = restoration;
    Restart();
    m_dummySee.shift = kPeriodBits;
    m_dummySee.summ = 0;
    m_dummySee.count = 64;
}

void Ppmd8::Restart() {
    std::memset(m_freeList, 0, sizeof m_freeList);
    std::memset(m_stamps, 0, sizeof m_stamps);
    m_text = m_block + kAlign;
    m_hiUnit = m_text + m_size;
    m_loUnit = m_unitsStart = m_hiUnit - m_size / 8 / kUnitSize * 7 * kUnitSize;
    m_glueCount = 0;

    m_orderFall = m_maxOrder;
    m_runLength = m_initRunLength = -static_cast<std::int32_t>(m_maxOrder < 12 ? m_maxOrder : 12) - 1;
    m_prevSuccess = 0;

    // The root context (order 0) at the top, with all 256 symbols.
    m_hiUnit -= kUnitSize;
    m_minContext = m_maxContext = reinterpret_cast<Context*>(m_hiUnit);
    m_minContext->suffix = 0;
    m_minContext->numStats = 255;
    m_minContext->flags = 0;
    m_minContext->summFreq = 256 + 1;
    m_found = reinterpret_cast<State*>(m_loUnit);
    m_loUnit += Bytes(256 / 2);
    m_minContext->stats = Ref(m_found);
    for (unsigned i = 0; i < 256; ++i) {
        State& s = m_found[i];
        s.symbol = static_cast<std::uint8_t>(i);
        s.freq = 1;
        s.SetSuccessor(0);
    }

    for (unsigned i = 0, m = 0; m < 25; ++m) {
        while (kTables.ns2Index[i] == m) ++i;
        for (unsigned k = 0; k < 8; ++k) {
            auto value = static_cast<std::uint16_t>(kBinScale - kBinEscapeStart[k] / (i + 1));
            for (unsigned r = 0; r < 64; r += 8) m_binSumm[m][k + r] = value;
        }
    }
    for (unsigned i = 0, m = 0; m < 24; ++m) {
        while (kTables.ns2Index[i + 3] == m + 3) ++i;
        for (See& see : m_see[m]) {
            see.shift = kPeriodBits - 4;
            see.summ = static_cast<std::uint16_t>((2 * i + 5) << see.shift);
            see.count = 7;
        }
    }
}

// Halves (scale 1) or keeps the frequencies of a context, in a block fitted
// to its symbols.
void Ppmd8::Refresh(Context* c, unsigned oldUnits, unsigned scale) {
    unsigned n = c->numStats;
    auto* s = static_cast<State*>(ShrinkUnits(Stats(c), oldUnits, (n + 2) >> 1));
    c->stats = Ref(s);
    unsigned flags = (c->flags & (0x10 + 0x04 * scale)) + 0x08 * (s->symbol >= 0x40);
    unsigned escFreq = c->summFreq - s->freq;
    unsigned sumFreq = s->freq = static_cast<std::uint8_t>((s->freq + scale) >> scale);
    do {
        ++s;
        escFreq -= s->freq;
        sumFreq += s->freq = static_cast<std::uint8_t>((s->freq + scale) >> scale);
        flags |= 0x08 * (s->symbol >= 0x40);
    } while (--n);
    c->summFreq = static_cast<std::uint16_t>(sumFreq + ((escFreq + scale) >> scale));
    c->flags = static_cast<std::uint8_t>(flags);
}

// Prunes the contexts below `c` whose successors point into the text
// (not yet real contexts); returns what is left of `c`, or 0.
std::uint32_t Ppmd8::CutOff(Context* c, unsigned order) {
    if (c->numStats == 0) {
        State* s = c->OneState();
        if (Ptr(s->Successor()) >= m_unitsStart) {
            if (order < m_maxOrder)
                s->SetSuccessor(CutOff(Ctx(s->Successor()), order + 1));
            else
                s->SetSuccessor(0);
            if (s->Successor() != 0 || order <= 9) return Ref(c);
        }
        SpecialFreeUnit(c);
        return 0;
    }

    const unsigned units = (static_cast<unsigned>(c->numStats) + 2) >> 1;
    c->stats = Ref(MoveUnitsUp(Stats(c), units));
    int last = c->numStats;
    for (int k = last; k >= 0; --k) {
        State* s = Stats(c) + k;
        if (Ptr(s->Successor()) < m_unitsStart) {
            // Drop it: move it behind the kept ones.
            State* end = Stats(c) + last--;
            s->SetSuccessor(0);
            std::swap(*s, *end);
        } else if (order < m_maxOrder) {
            s->SetSuccessor(CutOff(Ctx(s->Successor()), order + 1));
        } else {
            s->SetSuccessor(0);
        }
    }
    if (last != c->numStats && order != 0) {
        c->numStats = static_cast<std::uint8_t>(last);
        State* s = Stats(c);
        if (last < 0) {
            FreeUnits(s, units);
            SpecialFreeUnit(c);
            return 0;
        }
        if (last == 0) {
            c->flags = static_cast<std::uint8_t>((c->flags & 0x10) + 0x08 * (s->symbol >= 0x40));
            *c->OneState() = *s;
            FreeUnits(s, units);
            c->OneState()->freq = static_cast<std::uint8_t>((c->OneState()->freq + 11u) >> 3);
        } else {
            Refresh(c, units, c->summFreq > 16 * last);
        }
    }
    return Ref(c);
}

// The block is full: undo the half-done update up to `upTo`, then restart
// or prune the model.
void Ppmd8::Restore(Context* upTo) {
    m_text = m_block + kAlign;
    Context* c = m_maxContext;
    for (; c != upTo; c = Suffix(c)) {
        if (--c->numStats == 0) {
            State* s = Stats(c);
            c->flags = static_cast<std::uint8_t>((c->flags & 0x10) + 0x08 * (s->symbol >= 0x40));
            *c->OneState() = *s;
            SpecialFreeUnit(s);
            c->OneState()->freq = static_cast<std::uint8_t>((c->OneState()->freq + 11u) >> 3);
        } else {
            Refresh(c, (c->numStats + 3) >> 1, 0);
        }
    }
    for (; c != m_minContext; c = Suffix(c)) {
        if (c->numStats == 0)
            c->OneState()->freq = static_cast<std::uint8_t>(c->OneState()->freq - (c->OneState()->freq >> 1));
        else if ((c->summFreq = static_cast<std::uint16_t>(c->summFreq + 4)) > 128 + 4 * c->numStats)
            Refresh(c, (c->numStats + 2) >> 1, 1);
    }

    if (m_restoration == 0 || UsedMemory() < (m_size >> 1)) {
        Restart();
        return;
    }
    while (m_maxContext->suffix != 0) m_maxContext = Suffix(m_maxContext);
    do {
        CutOff(m_maxContext, 0);
        ExpandTextArea();
    } while (UsedMemory() > 3 * (m_size >> 2));
    m_glueCount = 0;
    m_orderFall = m_maxOrder;
}

// Turns the text-pointing successors on the way from `c` up into real
// contexts; null when the block is full.
Context* Ppmd8::CreateSuccessors(bool skip, State* s1, Context* c) {
    const std::uint32_t upBranch = m_found->Successor();
    State* chain[kMaxOrder + 2];
    unsigned depth = 0;
    if (!skip) chain[depth++] = m_found;

    while (c->suffix != 0) {
        c = Suffix(c);
        State* s;
        if (s1 != nullptr) {
            s = s1;
            s1 = nullptr;
        } else if (c->numStats != 0) {
            for (s = Stats(c); s->symbol != m_found->symbol; ++s) {
            }
            if (s->freq < kMaxFreq - 9) {
                ++s->freq;
                ++c->summFreq;
            }
        } else {
            s = c->OneState();
            s->freq = static_cast<std::uint8_t>(s->freq + (Suffix(c)->numStats == 0 && s->freq < 24));
        }
        std::uint32_t successor = s->Successor();
        if (successor != upBranch) {
            c = Ctx(successor);
            if (depth == 0) return c;
            break;
        }
        if (depth == sizeof chain / sizeof chain[0]) return nullptr;  // deeper than any order
        chain[depth++] = s;
    }

    State up;
    up.symbol = *Ptr(upBranch);
    up.SetSuccessor(upBranch + 1);
    const auto flags = static_cast<std::uint8_t>(0x10 * (m_found->symbol >= 0x40) + 0x08 * (up.symbol >= 0x40));
    if (c->numStats == 0) {
        up.freq = c->OneState()->freq;
    } else {
        State* s = Stats(c);
        while (s->symbol != up.symbol) ++s;
        std::uint32_t cf = s->freq - 1u;
        std::uint32_t s0 = c->summFreq - c->numStats - cf;
        if (s0 == 0) s0 = 1;  // never in a sound model; no division by zero in any
        up.freq = static_cast<std::uint8_t>(1 + (2 * cf <= s0 ? (5 * cf > s0) : (cf + 2 * s0 - 3) / s0));
    }

    while (depth != 0) {
        Context* child;
        if (m_hiUnit != m_loUnit) {
            child = reinterpret_cast<Context*>(m_hiUnit -= kUnitSize);
        } else if (m_freeList[0] != 0) {
            child = static_cast<Context*>(RemoveNode(0));
        } else {
            child = static_cast<Context*>(AllocUnitsRare(0));
            if (child == nullptr) return nullptr;
        }
        child->numStats = 0;
        child->flags = flags;
        *child->OneState() = up;
        child->suffix = Ref(c);
        chain[--depth]->SetSuccessor(Ref(child));
        c = child;
    }
    return c;
}

Context* Ppmd8::ReduceOrder(State* s1, Context* c) {
    State* s = nullptr;
    Context* const start = c;
    const std::uint32_t upBranch = Ref(m_text);
    m_found->SetSuccessor(upBranch);
    ++m_orderFall;
    for (;;) {
        if (s1 != nullptr) {
            c = Suffix(c);
            s = s1;
            s1 = nullptr;
        } else {
            if (c->suffix == 0) return c;
            c = Suffix(c);
            if (c->numStats != 0) {
                s = Stats(c);
                while (s->symbol != m_found->symbol) ++s;
                if (s->freq < kMaxFreq - 9) {
                    s->freq += 2;
                    c->summFreq += 2;
                }
            } else {
                s = c->OneState();
                s->freq = static_cast<std::uint8_t>(s->freq + (s->freq < 32));
            }
        }
        if (s->Successor() != 0) break;
        s->SetSuccessor(upBranch);
        ++m_orderFall;
    }

    if (s->Successor() <= upBranch) {
        State* saved = m_found;
        m_found = s;
        Context* successor = CreateSuccessors(false, nullptr, c);
        s->SetSuccessor(successor == nullptr ? 0 : Ref(successor));
        m_found = saved;
    }
    if (m_orderFall == 1 && start == m_maxContext) {
        m_found->SetSuccessor(s->Successor());
        --m_text;
    }
    return s->Successor() == 0 ? nullptr : Ctx(s->Successor());
}

void Ppmd8::UpdateModel() {
    std::uint32_t fSuccessor = m_found->Successor();
    const unsigned fFreq = m_found->freq;
    const std::uint8_t fSymbol = m_found->symbol;
    State* s = nullptr;

    if (m_found->freq < kMaxFreq / 4 && m_minContext->suffix != 0) {
        Context* c = Suffix(m_minContext);
        if (c->numStats == 0) {
            s = c->OneState();
            if (s->freq < 32) ++s->freq;
        } else {
            s = Stats(c);
            if (s->symbol != fSymbol) {
                do {
                    ++s;
                } while (s->symbol != fSymbol);
                if (s[0].freq >= s[-1].freq) {
                    std::swap(s[0], s[-1]);
                    --s;
                }
            }
            if (s->freq < kMaxFreq - 9) {
                s->freq += 2;
                c->summFreq += 2;
            }
        }
    }

    Context* c = m_maxContext;
    if (m_orderFall == 0 && fSuccessor != 0) {
        Context* cs = CreateSuccessors(true, s, m_minContext);
        if (cs == nullptr) {
            m_found->SetSuccessor(0);
            Restore(c);
        } else {
            m_found->SetSuccessor(Ref(cs));
            m_maxContext = cs;
        }
        return;
    }

    *m_text++ = fSymbol;
    std::uint32_t successor = Ref(m_text);
    if (m_text >= m_unitsStart) {
        Restore(c);
        return;
    }

    if (fSuccessor == 0) {
        Context* cs = ReduceOrder(s, m_minContext);
        if (cs == nullptr) {
            Restore(c);
            return;
        }
        fSuccessor = Ref(cs);
    } else if (Ptr(fSuccessor) < m_unitsStart) {
        Context* cs = CreateSuccessors(false, s, m_minContext);
        if (cs == nullptr) {
            Restore(c);
            return;
        }
        fSuccessor = Ref(cs);
    }

    if (--m_orderFall == 0) {
        successor = fSuccessor;
        m_text -= (m_maxContext != m_minContext);
    }

    const unsigned ns = m_minContext->numStats;
    const unsigned s0 = m_minContext->summFreq - ns - fFreq;
    const auto flag = static_cast<std::uint8_t>(0x08 * (fSymbol >= 0x40));
    for (; c != m_minContext; c = Suffix(c)) {
        const unsigned ns1 = c->numStats;
        if (ns1 != 0) {
            if ((ns1 & 1) != 0) {
                // The stats grow by one state: one more unit every other time.
                const unsigned oldUnits = (ns1 + 1) >> 1;
                const unsigned index = IndexOf(oldUnits);
                if (index != IndexOf(oldUnits + 1)) {
                    void* block = AllocUnits(index + 1);
                    if (block == nullptr) {
                        Restore(c);
                        return;
                    }
                    void* old = Stats(c);
                    std::memcpy(block, old, Bytes(oldUnits));
                    InsertNode(old, index);
                    c->stats = Ref(block);
                }
            }
            c->summFreq = static_cast<std::uint16_t>(c->summFreq + (3 * ns1 + 1 < ns));
        } else {
            auto* s2 = static_cast<State*>(AllocUnits(0));
            if (s2 == nullptr) {
                Restore(c);
                return;
            }
            *s2 = *c->OneState();
            c->stats = Ref(s2);
            if (s2->freq < kMaxFreq / 4 - 1)
                s2->freq = static_cast<std::uint8_t>(s2->freq << 1);
            else
                s2->freq = kMaxFreq - 4;
            c->summFreq = static_cast<std::uint16_t>(s2->freq + m_initEsc + (ns > 2));
        }
        std::uint32_t cf = 2 * fFreq * (c->summFreq + 6u);
        const std::uint32_t sf = s0 + c->summFreq;
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            c->summFreq += 4;
        } else {
            cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
            c->summFreq = static_cast<std::uint16_t>(c->summFreq + cf);
        }
        State* added = Stats(c) + ns1 + 1;
        added->SetSuccessor(successor);
        added->symbol = fSymbol;
        added->freq = static_cast<std::uint8_t>(cf);
        c->flags |= flag;
        c->numStats = static_cast<std::uint8_t>(ns1 + 1);
    }
    m_maxContext = m_minContext = Ctx(fSuccessor);
}

// Halves the frequencies of the current context, keeps them sorted and
// drops the symbols that fall to zero.
void Ppmd8::Rescale() {
    State* stats = Stats(m_minContext);
    State* s = m_found;
    {
        State moved = *s;
        for (; s != stats; --s) s[0] = s[-1];
        *s = moved;
    }
    unsigned escFreq = m_minContext->summFreq - s->freq;
    s->freq += 4;
    const unsigned adder = m_orderFall != 0;
    s->freq = static_cast<std::uint8_t>((s->freq + adder) >> 1);
    unsigned sumFreq = s->freq;

    unsigned i = m_minContext->numStats;
    do {
        ++s;
        escFreq -= s->freq;
        s->freq = static_cast<std::uint8_t>((s->freq + adder) >> 1);
        sumFreq += s->freq;
        if (s[0].freq > s[-1].freq) {
            State moved = *s;
            State* t = s;
            do {
                t[0] = t[-1];
            } while (--t != stats && moved.freq > t[-1].freq);
            *t = moved;
        }
    } while (--i);

    if (s->freq == 0) {
        const unsigned numStats = m_minContext->numStats;
        do {
            ++i;
        } while ((--s)->freq == 0);
        escFreq += i;
        m_minContext->numStats = static_cast<std::uint8_t>(m_minContext->numStats - i);
        if (m_minContext->numStats == 0) {
            State first = *stats;
            first.freq = static_cast<std::uint8_t>((2 * first.freq + escFreq - 1) / escFreq);
            if (first.freq > kMaxFreq / 3) first.freq = kMaxFreq / 3;
            InsertNode(stats, IndexOf((numStats + 2) >> 1));
            m_minContext->flags =
                static_cast<std::uint8_t>((m_minContext->flags & 0x10) + 0x08 * (first.symbol >= 0x40));
            *(m_found = m_minContext->OneState()) = first;
            return;
        }
        const unsigned oldUnits = (numStats + 2) >> 1, newUnits = (m_minContext->numStats + 2u) >> 1;
        if (oldUnits != newUnits) m_minContext->stats = Ref(ShrinkUnits(stats, oldUnits, newUnits));
        m_minContext->flags &= static_cast<std::uint8_t>(~0x08);
        s = Stats(m_minContext);
        unsigned flags = 0x08 * (s->symbol >= 0x40);
        for (unsigned n = m_minContext->numStats; n != 0; --n) flags |= 0x08 * ((++s)->symbol >= 0x40);
        m_minContext->flags |= static_cast<std::uint8_t>(flags);
    }
    m_minContext->summFreq = static_cast<std::uint16_t>(sumFreq + escFreq - (escFreq >> 1));
    m_minContext->flags |= 0x04;
    m_found = Stats(m_minContext);
}

See* Ppmd8::EscapeEstimate(unsigned masked, std::uint32_t& escFreq) {
    const unsigned ns = m_minContext->numStats;
    if (ns == 0xFF) {
        escFreq = 1;
        return &m_dummySee;
    }
    See* see = m_see[kTables.ns2Index[ns + 2] - 3] + (m_minContext->summFreq > 11 * (ns + 1)) +
               2 * (2 * ns < Suffix(m_minContext)->numStats + masked) + m_minContext->flags;
    escFreq = see->Mean();
    return see;
}

void Ppmd8::NextContext() {
    Context* c = Ctx(m_found->Successor());
    if (m_orderFall == 0 && reinterpret_cast<std::uint8_t*>(c) >= m_unitsStart) {
        m_minContext = m_maxContext = c;
    } else {
        UpdateModel();
        m_minContext = m_maxContext;
    }
}

// The first (most probable) symbol of a context was found.
void Ppmd8::UpdateFirst() {
    m_prevSuccess = 2u * m_found->freq >= m_minContext->summFreq;
    m_runLength += m_prevSuccess;
    m_minContext->summFreq += 4;
    if ((m_found->freq += 4) > kMaxFreq) Rescale();
    NextContext();
}

// Another symbol of a context was found without an escape.
void Ppmd8::UpdateOther() {
    State* s = m_found;
    s->freq += 4;
    m_minContext->summFreq += 4;
    if (s[0].freq > s[-1].freq) {
        std::swap(s[0], s[-1]);
        m_found = --s;
        if (s->freq > kMaxFreq) Rescale();
    }
    NextContext();
}

void Ppmd8::UpdateBinary() {
    m_found->freq = static_cast<std::uint8_t>(m_found->freq + (m_found->freq < 196));
    m_prevSuccess = 1;
    ++m_runLength;
    NextContext();
}

void Ppmd8::UpdateAfterEscape() {
    m_minContext->summFreq += 4;
    if ((m_found->freq += 4) > kMaxFreq) Rescale();
    m_runLength = m_initRunLength;
    UpdateModel();
    m_minContext = m_maxContext;
}

// ---- the range decoder ----

bool Ppmd8::StartDecoder() {
    m_low = 0;
    m_range = 0xFFFFFFFF;
    m_code = 0;
    for (int i = 0; i < 4; ++i) m_code = (m_code << 8) | NextByte();
    return m_code < 0xFFFFFFFF;
}

inline void Ppmd8::Consume(std::uint32_t start, std::uint32_t size) {
    start *= m_range;
    m_low += start;
    m_code -= start;
    m_range *= size;
    for (;;) {
        if ((m_low ^ (m_low + m_range)) >= kTop) {
            if (m_range >= kBottom) break;
            m_range = (0 - m_low) & (kBottom - 1);
        }
        m_code = (m_code << 8) | NextByte();
        m_range <<= 8;
        m_low <<= 8;
    }
}

int Ppmd8::DecodeSymbol() {
    // 0 for a symbol already ruled out by an escape, else 0xFF.
    std::uint8_t allowed[256];
    if (m_minContext->numStats != 0) {
        State* s = Stats(m_minContext);
        std::uint32_t count;
        if (!Threshold(m_minContext->summFreq, count)) return -2;
        std::uint32_t hiCnt = s->freq;
        if (count < hiCnt) {
            Consume(0, s->freq);
            m_found = s;
            const int symbol = s->symbol;
            UpdateFirst();
            return symbol;
        }
        m_prevSuccess = 0;
        for (unsigned i = m_minContext->numStats; i != 0; --i) {
            ++s;
            if ((hiCnt += s->freq) > count) {
                Consume(hiCnt - s->freq, s->freq);
                m_found = s;
                const int symbol = s->symbol;
                UpdateOther();
                return symbol;
            }
        }
        if (count >= m_minContext->summFreq) return -2;
        Consume(hiCnt, m_minContext->summFreq - hiCnt);
        std::memset(allowed, 0xFF, sizeof allowed);
        for (State* t = Stats(m_minContext); t <= s; ++t) allowed[t->symbol] = 0;
    } else {
        State* one = m_minContext->OneState();
        std::uint16_t& prob =
            m_binSumm[kTables.ns2Index[one->freq - 1]]
                     [kTables.ns2bsIndex[Suffix(m_minContext)->numStats] + m_prevSuccess + m_minContext->flags +
                      ((m_runLength >> 26) & 0x20)];
        m_range >>= 14;
        if (m_code / m_range < prob) {
            Consume(0, prob);
            prob = static_cast<std::uint16_t>(prob + (1u << 7) - ((prob + 32u) >> 7));
            m_found = one;
            const int symbol = one->symbol;
            UpdateBinary();
            return symbol;
        }
        Consume(prob, kBinScale - prob);
        prob = static_cast<std::uint16_t>(prob - ((prob + 32u) >> 7));
        m_initEsc = kExpEscape[prob >> 10];
        std::memset(allowed, 0xFF, sizeof allowed);
        allowed[one->symbol] = 0;
        m_prevSuccess = 0;
    }

    for (;;) {
        const unsigned masked = m_minContext->numStats;
        do {
            ++m_orderFall;
            if (m_minContext->suffix == 0) return -1;  // the escape from the root is the end mark
            m_minContext = Suffix(m_minContext);
        } while (m_minContext->numStats == masked);

        // The total of the symbols not ruled out yet.
        std::uint32_t hiCnt = 0;
        State* const first = Stats(m_minContext);
        State* const end = first + m_minContext->numStats + 1;
        for (State* t = first; t != end; ++t) hiCnt += t->freq & allowed[t->symbol];
        State* s;

        std::uint32_t freqSum;
        See* see = EscapeEstimate(masked, freqSum);
        freqSum += hiCnt;
        std::uint32_t count;
        if (!Threshold(freqSum, count)) return -2;
        if (count < hiCnt) {
            // Symbols ruled out add nothing, so they are never the one picked.
            s = first;
            for (hiCnt = s->freq & allowed[s->symbol]; hiCnt <= count; hiCnt += s->freq & allowed[s->symbol]) ++s;
            Consume(hiCnt - s->freq, s->freq);
            see->Update();
            m_found = s;
            const int symbol = s->symbol;
            UpdateAfterEscape();
            return symbol;
        }
        if (count >= freqSum) return -2;
        Consume(hiCnt, freqSum - hiCnt);
        see->summ = static_cast<std::uint16_t>(see->summ + freqSum);
        for (s = first; s != end; ++s) allowed[s->symbol] = 0;
    }
}

}  // namespace

int UnPpmd(EntryInput& in, EntryOutput& out) {
    unsigned char word[2];
    if (out.Expected() == 0 && in.Remaining() == 0) return 0;
    if (in.Read(word, 2) != 2) return kWarnInflate;
    const unsigned parameters = Get16(word);
    const unsigned order = (parameters & 0x0F) + 1;
    const std::uint32_t memory = (((parameters >> 4) & 0xFF) + 1) << 20;
    const unsigned restoration = parameters >> 12;
    if (restoration == 2) return kWarnMethod;  // "freeze": not written by anyone we know
    if (order < 2 || restoration > 2) return kWarnInflate;

    Ppmd8 model(in);
    if (!model.Allocate(memory)) return kWarnInflateMemory;
    model.Start(order, restoration);
    if (!model.StartDecoder()) return kWarnInflate;

    unsigned char buf[65536];
    std::size_t used = 0;
    std::uint64_t decoded = 0;
    int result = 0;
    for (;;) {
        if (decoded >= out.Expected()) break;
        const int symbol = model.DecodeSymbol();
        if (symbol < 0 || model.ReadsPastEnd() > 4) {
            result = kWarnInflate;  // damaged, or the data ended before the stated size
            break;
        }
        buf[used++] = static_cast<unsigned char>(symbol);
        ++decoded;
        if (used == sizeof buf) {
            if (!out.Write(buf, used)) return 0;
            used = 0;
        }
    }
    if (used != 0) out.Write(buf, used);
    return result;
}

}  // namespace wyunzip

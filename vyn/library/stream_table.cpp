#include "vyn/library/stream_table.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

struct StreamState {
    // Units of a surrogate pair waiting on this stream; 0 means none.
    VynChar pendingRead = 0;
    VynChar pendingWrite = 0;
};

struct Streams {
    std::mutex lock;
    std::unordered_map<std::FILE*, StreamState> open;
    // Closed streams whose records stay allocated so their addresses are not reused.
    std::vector<std::FILE*> retired;
    int machines = 0;
};

// Closes f's file and releases its buffer but keeps the stream record: a reopen of
// f onto a name that cannot exist closes the old file first and then fails, which
// leaves the record allocated and closed. The result is the flush's, the one part
// of closing that can still report a failure worth knowing.
// True when the record is kept.
bool retire(std::FILE* f, int& result) {
    result = std::fflush(f);
    if (std::freopen("", "r", f) == nullptr) return true;
    // Unreachable on a sane runtime; closing it for real is the safe way out.
    std::fclose(f);
    return false;
}

// Never destroyed: natives may still run while static destructors do.
Streams& streams() {
    static Streams* s = [] {
        auto* t = new Streams();
        t->open.emplace(stdin, StreamState{});
        t->open.emplace(stdout, StreamState{});
        t->open.emplace(stderr, StreamState{});
        return t;
    }();
    return *s;
}

} // namespace

VynStreamTable::VynStreamTable() = default;

VynStreamTable& VynStreamTable::instance() {
    static VynStreamTable table;
    return table;
}

void VynStreamTable::add(std::FILE* f) {
    if (f == nullptr) return;
    Streams& s = streams();
    std::lock_guard<std::mutex> guard(s.lock);
    // A new stream may reuse the address of one closed earlier: it starts afresh.
    s.open[f] = StreamState{};
}

bool VynStreamTable::contains(std::FILE* f) const {
    if (f == nullptr) return false;
    Streams& s = streams();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.open.find(f) != s.open.end();
}

int VynStreamTable::close(std::FILE* f) {
    if (!contains(f)) return EOF;
    vynFlushPendingWrite(f);
    if (isStandard(f)) return std::fflush(f);
    Streams& s = streams();
    {
        // Forgotten before closing, so no other thread can pick up a dying stream.
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.open.erase(f) == 0) return EOF;
    }
    int result = 0;
    if (retire(f, result)) {
        std::lock_guard<std::mutex> guard(s.lock);
        s.retired.push_back(f);
    }
    return result == 0 ? 0 : EOF;
}

void VynStreamTable::forget(std::FILE* f) {
    Streams& s = streams();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.open.erase(f) != 0 && !isStandard(f)) s.retired.push_back(f);
}

void VynStreamTable::machineStarted() {
    Streams& s = streams();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.machines;
}

void VynStreamTable::machineEnded() {
    Streams& s = streams();
    std::lock_guard<std::mutex> guard(s.lock);
    if (--s.machines > 0) return;
    s.machines = 0;
    // No machine is left whose values could hold a closed stream.
    for (std::FILE* f : s.retired)
        std::fclose(f);
    s.retired.clear();
}

size_t VynStreamTable::retiredCount() const {
    Streams& s = streams();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.retired.size();
}

void VynStreamTable::clearPending(std::FILE* f) {
    Streams& s = streams();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.open.find(f);
    if (it != s.open.end()) it->second = StreamState{};
}

bool VynStreamTable::takePendingRead(std::FILE* f, VynChar& unit) {
    Streams& s = streams();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.open.find(f);
    if (it == s.open.end() || it->second.pendingRead == 0) return false;
    unit = it->second.pendingRead;
    it->second.pendingRead = 0;
    return true;
}

void VynStreamTable::setPendingRead(std::FILE* f, VynChar unit) {
    Streams& s = streams();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.open.find(f);
    if (it != s.open.end()) it->second.pendingRead = unit;
}

VynChar VynStreamTable::takePendingWrite(std::FILE* f) {
    Streams& s = streams();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.open.find(f);
    if (it == s.open.end()) return 0;
    VynChar unit = it->second.pendingWrite;
    it->second.pendingWrite = 0;
    return unit;
}

void VynStreamTable::setPendingWrite(std::FILE* f, VynChar unit) {
    Streams& s = streams();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.open.find(f);
    if (it != s.open.end()) it->second.pendingWrite = unit;
}

void vynFlushPendingWrite(std::FILE* f) {
    if (VynStreamTable::instance().takePendingWrite(f) != 0) std::fputs("\xEF\xBF\xBD", f);
}

#include "vyn/library/stream_table.h"

#include <mutex>
#include <unordered_map>

namespace {

struct StreamState {
    // Units of a surrogate pair waiting on this stream; 0 means none.
    VynChar pendingRead = 0;
    VynChar pendingWrite = 0;
};

struct Streams {
    std::mutex lock;
    std::unordered_map<std::FILE*, StreamState> open;
};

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
    {
        // Forgotten before closing, so no other thread can pick up a dying stream.
        Streams& s = streams();
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.open.erase(f) == 0) return EOF;
    }
    return std::fclose(f);
}

void VynStreamTable::forget(std::FILE* f) {
    Streams& s = streams();
    std::lock_guard<std::mutex> guard(s.lock);
    s.open.erase(f);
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

#include "vyn/platform/winmsg.h"

#include <mutex>
#include <string>
#include <unordered_map>

namespace {

struct WindowEntry {
    VynWindowProc proc;
    void* user;
};

// Process-wide tables. They are made on first use and never destroyed, so a message
// sent from another static object's destructor at exit still finds them.
struct MessageTable {
    std::mutex lock;
    std::unordered_map<std::u16string, VynUINT> ids;
    VynUINT next = kVynFirstRegisteredMsg;
};

struct WindowTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, WindowEntry> live;
    // Handles come from a counter, never from an allocator, so none is ever reused.
    uintptr_t nextId = 1;
};

MessageTable& messageTable() {
    static MessageTable* table = new MessageTable;
    return *table;
}

WindowTable& windowTable() {
    static WindowTable* table = new WindowTable;
    return *table;
}

// The low bits are kept clear so that a handle looks like an aligned pointer to a host
// that stores it as one.
constexpr unsigned kHandleShift = 4;

VynHWND handleFromId(uintptr_t id) {
    return reinterpret_cast<VynHWND>(id << kHandleShift);
}

uintptr_t idFromHandle(VynHWND window) {
    return reinterpret_cast<uintptr_t>(window) >> kHandleShift;
}

bool isHandleShaped(VynHWND window) {
    uintptr_t bits = reinterpret_cast<uintptr_t>(window);
    return bits != 0 && (bits & ((uintptr_t(1) << kHandleShift) - 1)) == 0;
}

} // namespace

extern "C" VYN_API VynUINT RegisterWindowMessageW(const VynChar* name) noexcept {
    if (name == nullptr || name[0] == 0) return 0;
    try {
        MessageTable& table = messageTable();
        std::lock_guard<std::mutex> guard(table.lock);
        std::u16string key(name);
        auto found = table.ids.find(key);
        if (found != table.ids.end()) return found->second;
        if (table.next > kVynLastRegisteredMsg) return 0;
        VynUINT id = table.next++;
        table.ids.emplace(std::move(key), id);
        return id;
    } catch (...) {
        return 0;
    }
}

extern "C" VYN_API VynLRESULT SendMessageW(VynHWND window, VynUINT msg, VynWPARAM wParam,
                                           VynLPARAM lParam) noexcept {
    if (!isHandleShaped(window)) return 0;
    try {
        WindowEntry entry;
        {
            WindowTable& table = windowTable();
            std::lock_guard<std::mutex> guard(table.lock);
            auto found = table.live.find(idFromHandle(window));
            if (found == table.live.end()) return 0;
            entry = found->second;
        }
        // The lock is not held during the call: the procedure may send further messages,
        // make or destroy windows, including its own.
        return entry.proc(window, msg, wParam, lParam, entry.user);
    } catch (...) {
        // A host procedure that throws answers 0 rather than ending the process.
        return 0;
    }
}

extern "C" VYN_API VynHWND Vyn_CreateHostWindow(VynWindowProc proc, void* user) noexcept {
    if (proc == nullptr) return nullptr;
    try {
        WindowTable& table = windowTable();
        std::lock_guard<std::mutex> guard(table.lock);
        // Past this the shifted id would no longer fit in a handle.
        if (table.nextId > (UINTPTR_MAX >> kHandleShift)) return nullptr;
        uintptr_t id = table.nextId++;
        table.live.emplace(id, WindowEntry{proc, user});
        return handleFromId(id);
    } catch (...) {
        return nullptr;
    }
}

extern "C" VYN_API int Vyn_DestroyHostWindow(VynHWND window) noexcept {
    if (!isHandleShaped(window)) return 0;
    try {
        WindowTable& table = windowTable();
        std::lock_guard<std::mutex> guard(table.lock);
        return table.live.erase(idFromHandle(window)) != 0 ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

VYN_API VynUINT vynStringInputMsg() noexcept {
    static const VynUINT id = RegisterWindowMessageW(u"VynStringInputMsg");
    return id;
}

VYN_API VynUINT vynCharInputMsg() noexcept {
    static const VynUINT id = RegisterWindowMessageW(u"VynCharInputMsg");
    return id;
}

VYN_API VynUINT vynPrintStringMsg() noexcept {
    static const VynUINT id = RegisterWindowMessageW(u"VynPrintStringMsg");
    return id;
}

VYN_API VynUINT vynBreakRequestMsg() noexcept {
    static const VynUINT id = RegisterWindowMessageW(u"VynBreakRequestMsg");
    return id;
}

VYN_API VynUINT vynDbgWaitMsg() noexcept {
    static const VynUINT id = RegisterWindowMessageW(u"VynDbgWaitMsg");
    return id;
}

VYN_API VynUINT vynLineChangedMsg() noexcept {
    static const VynUINT id = RegisterWindowMessageW(u"VynLineChangedMsg");
    return id;
}

namespace {

// Registers the six messages when the library is loaded, so their identifiers are fixed
// before any host asks for them.
struct RegisterAtLoad {
    RegisterAtLoad() {
        vynStringInputMsg();
        vynCharInputMsg();
        vynPrintStringMsg();
        vynBreakRequestMsg();
        vynDbgWaitMsg();
        vynLineChangedMsg();
    }
};

const RegisterAtLoad registerAtLoad;

} // namespace

#include "vyn/platform/system.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include <locale.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

// Error texts come from a "C" locale object, so they read the same whatever locale a
// script or host set.
locale_t messageLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// A time_t holds every 64-bit value here; on a 32-bit time_t a value outside its range
// cannot be converted.
bool toTimeT(int64_t t, time_t& out) {
    if (t < static_cast<int64_t>(std::numeric_limits<time_t>::min()) ||
        t > static_cast<int64_t>(std::numeric_limits<time_t>::max()))
        return false;
    out = static_cast<time_t>(t);
    return true;
}

} // namespace

// --- time ---------------------------------------------------------------------------

int64_t vynTimeNow() {
    return static_cast<int64_t>(std::time(nullptr));
}

uint32_t vynProcessTimeMs() {
    std::clock_t c = std::clock();
    if (c == static_cast<std::clock_t>(-1)) return 0;
    // The quotient first keeps the product from overflowing on a long run.
    const auto ticks = static_cast<uint64_t>(c);
    const auto rate = static_cast<uint64_t>(CLOCKS_PER_SEC);
    return static_cast<uint32_t>(ticks / rate * 1000 + ticks % rate * 1000 / rate);
}

bool vynLocalTime(int64_t t, int fields[9]) {
    time_t tt;
    struct tm tm {};
    if (!toTimeT(t, tt) || localtime_r(&tt, &tm) == nullptr) return false;
    const int values[9] = {tm.tm_sec,  tm.tm_min,  tm.tm_hour, tm.tm_mday, tm.tm_mon,
                           tm.tm_year, tm.tm_wday, tm.tm_yday, tm.tm_isdst};
    for (int i = 0; i < 9; ++i)
        fields[i] = values[i];
    return true;
}

bool vynTimeText(int64_t t, std::string& text) {
    time_t tt;
    struct tm tm {};
    if (!toTimeT(t, tt) || localtime_r(&tt, &tm) == nullptr) return false;
    // The classic fixed layout, written here so that no locale and no year beyond four
    // digits can overrun a buffer.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11) return false;
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %lld\n", kDays[tm.tm_wday],
                          kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                          static_cast<long long>(tm.tm_year) + 1900);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return false;
    text.assign(buf, static_cast<size_t>(n));
    return true;
}

// --- environment --------------------------------------------------------------------

std::vector<std::string> vynEnvironmentEntries() {
    std::vector<std::string> entries;
    if (environ == nullptr) return entries;
    for (char** e = environ; *e != nullptr; ++e)
        entries.emplace_back(*e);
    return entries;
}

// --- error numbers ------------------------------------------------------------------

int vynErrorCount() {
    // The highest code with a text of its own, plus one; found once.
    static const int count = [] {
        int last = 0;
        for (int code = 1; code < 4096; ++code) {
            const char* text = strerror_l(code, messageLocale());
            if (text != nullptr && std::strncmp(text, "Unknown error", 13) != 0) last = code;
        }
        return last + 1;
    }();
    return count;
}

// --- locale -------------------------------------------------------------------------

bool vynSetLocale(int category, const char* locale, std::string& answer) {
    static const int kCategories[] = {LC_ALL,      LC_COLLATE, LC_CTYPE,
                                      LC_MONETARY, LC_NUMERIC, LC_TIME};
    if (category < kVynLocaleAll || category > kVynLocaleTime) return false;
    const char* r = ::setlocale(kCategories[category], locale);
    if (r == nullptr) return false;
    answer = r;
    return true;
}

// --- commands -----------------------------------------------------------------------

int vynRunCommand(const char* command) {
    if (command == nullptr) return -1;
    // What the script printed so far comes before what the command prints.
    std::fflush(nullptr);
    int raw = std::system(command);
    if (raw == -1) return -1;
    if (WIFEXITED(raw)) {
        // The shell answers 127 when it could not run at all.
        return WEXITSTATUS(raw);
    }
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

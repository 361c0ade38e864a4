// libFuzzer target over the printf formatter of script values: the input's first line
// is a format text, the rest chooses values (integers of each width, reals, strings,
// null, containers) fed to every conversion the format holds, one after another.
// Built and run by scripts/fuzz.sh.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "vyn/core/format.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/platform/text.h"

namespace {

VynValue valueFrom(const uint8_t*& p, const uint8_t* end) {
    if (p == end) return VynValue();
    const uint8_t kind = *p++;
    int64_t bits = 0;
    const std::size_t n = static_cast<std::size_t>(end - p) < 8 ? end - p : 8;
    std::memcpy(&bits, p, n);
    p += n;
    switch (kind % 9) {
    case 0:
        return VynValue(static_cast<int>(bits));
    case 1:
        return VynValue(static_cast<unsigned>(bits));
    case 2:
        return VynValue(static_cast<long long>(bits));
    case 3:
        return VynValue(static_cast<unsigned long long>(bits));
    case 4: {
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return VynValue(d);
    }
    case 5:
        return VynValue(static_cast<short>(bits));
    case 6:
        return VynValue(VynString(u"text"));
    case 7:
        return VynValue(new VynVector());
    default:
        return VynValue();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* end = data + size;
    const uint8_t* nl = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
    const std::string fmt(reinterpret_cast<const char*>(data), nl != nullptr ? nl - data : size);
    const uint8_t* p = nl != nullptr ? nl + 1 : end;
    const std::u16string text = vynFromUtf8(fmt.c_str());
    std::u16string out;
    // Each conversion with the text that follows it up to the next one.
    std::size_t at = text.find(u'%');
    if (at == std::u16string::npos) return 0;
    while (at != std::u16string::npos && out.size() < (1u << 22)) {
        std::size_t next = text.find(u'%', at + 2);
        const std::size_t n = (next == std::u16string::npos ? text.size() : next) - at;
        const VynValue v = valueFrom(p, end);
        (void)vynFormatValue(out, text.c_str() + at, n, v);
        at = next;
    }
    return 0;
}

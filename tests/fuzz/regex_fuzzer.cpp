// libFuzzer target over the regular-expression engine: the input's first line is a
// pattern (its first byte chooses the flags), the rest the subject. The pattern is
// compiled; when it compiles, the subject is matched, searched, split into matches
// and groups, and replaced. Built and run by scripts/fuzz.sh.

#include <cstddef>
#include <cstdint>
#include <string>

#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/vector.h"
#include "vyn/library/regex.h"
#include "vyn/platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned flags = data[0] & 0x0F;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = rest.find('\n');
    const std::string pattern = rest.substr(0, cut);
    const std::string subject = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
    VynRegEx re;
    if (!re.compile(VynString(vynFromUtf8(pattern.c_str()).c_str()), flags)) return 0;
    const VynString text(vynFromUtf8(subject.c_str()).c_str());
    (void)re.match(text);
    if (re.search(text))
        for (int i = 0; i < 64 && re.next(); ++i) {
        }
    VynVector matches;
    (void)re.getMatches(text, matches);
    VynVector positions;
    (void)re.getMatchPositions(text, positions);
    VynVector groups;
    (void)re.getSubExpressions(text, groups);
    // Not "$`" (the output so far): it doubles the result per match, which only tests
    // how fast the heap grows.
    (void)re.replace(text, VynString(u"[$&|$1|$'|$$]"));
    return 0;
}

// Mutated module files (a fixed seed, so that a failure can be replayed) are read into
// fresh machines and their main function run: no crash, hang, leak or sanitizer report,
// whatever the bytes. Every procedure the compiler writes passes the check that
// procedures read from files must pass.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "modules/module_test_support.h"
#include "vyn/bytecode/bytecode.h"
#include "vyn/modules/procedure_verifier.h"

using vyn_module_test::Bytes;
using vyn_module_test::Machine;

namespace {

// Each record kind below gives the mutations a target: a class with a base, a static member, a
// default argument, nested containers, a try block. Main prints x9threetwo9: the caught "x", area
// 3 * 3, list[2], names["b"], and total, which add's default y of 2 takes through 2, 5 and 9.
const char* const kProgram = R"(
class Shape { string name; int sides = 0; static int made = 0;
  Shape(string n, int s) { name = n; sides = s; made++; }
  int getSides() { return sides; } };
class Square : Shape { int side; Square(int size) { Shape("square", 4); side = size; }
  int area() { return side * side; } };
int total = 0;
vector list = [1, 2.5, "three", [4]];
dictionary names = {"a": 1, "b": "two"};
int add(int x, int y = 2) { total = total + x + y; return total; }
int main() {
  Square s = new Square(3);
  int i = 0;
  while (i < 3) { add(i); i++; }
  try { throw "x"; } catch (e) { print(e); }
  print(s->area(), list[2], names["b"], total, "\n");
  return s->getSides();
}
)";

// The arithmetic wraps modulo 2^32. The low eight bits of the state are dropped since the low bits
// of such a generator repeat after short periods, and the callers take small remainders.
struct Lcg {
    uint32_t state;
    uint32_t next() {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    }
};

// Shared by the callback and the test loop, which sets it back to 0 before each run.
int gPolls = 0;

// Ends endless loops that a mutation can create: from the 5001st poll on, the machine is
// cancelled.
bool stopAfterAWhile(VynVirtualMachine* vm) {
    if (++gPolls > 5000) vm->cancel();
    return false;
}

// Applies one edit in place. The image may already be empty from an earlier cut, so the divisors
// are size() + 1, or the loop tests empty() first.
void mutate(Bytes& b, Lcg& rnd) {
    switch (rnd.next() % 5) {
    case 0: // a few bytes changed
        for (unsigned n = 1 + rnd.next() % 4; n != 0 && !b.empty(); --n)
            b[rnd.next() % b.size()] = static_cast<uint8_t>(rnd.next());
        break;
    case 1: // cut short
        b.resize(rnd.next() % (b.size() + 1));
        break;
    case 2: // bytes inserted
        for (unsigned n = 1 + rnd.next() % 8; n != 0; --n)
            b.insert(b.begin() + static_cast<long>(rnd.next() % (b.size() + 1)),
                     static_cast<uint8_t>(rnd.next()));
        break;
    case 3: { // a span removed
        std::size_t at = rnd.next() % (b.size() + 1);
        // Clamped to what follows the position: in 100 bytes with at = 90, at most 10 are removed,
        // and at = 100 removes none.
        std::size_t n = std::min<std::size_t>(rnd.next() % 32, b.size() - at);
        b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
        break;
    }
    default: { // a span copied elsewhere
        std::size_t at = rnd.next() % (b.size() + 1);
        std::size_t n = std::min<std::size_t>(rnd.next() % 32, b.size() - at);
        // Copied out first, because inserting a vector's own range into itself is undefined.
        Bytes span(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
        b.insert(b.begin() + static_cast<long>(rnd.next() % (b.size() + 1)), span.begin(),
                 span.end());
        break;
    }
    }
}

} // namespace

TEST(ModuleFuzz, MutatedModulesNeverCrash) {
    Machine source;
    ASSERT_TRUE(source.compile(kProgram)) << source.output();
    const Bytes image = source.writeModule();
    ASSERT_FALSE(image.empty());
    {
        // The unmutated image must load and run, or the refusals counted below would prove
        // nothing.
        Machine check;
        ASSERT_TRUE(check.readModule(image)) << check.output();
        ASSERT_TRUE(check.run()) << check.output();
        EXPECT_EQ(check.output(), "x9threetwo9\n");
    }
    // One generator serves all iterations, so replaying a late one means running those before it.
    Lcg rnd{20261225};
    int refused = 0;
    for (int iter = 0; iter < 1500; ++iter) {
        Bytes b = image;
        for (unsigned n = 1 + rnd.next() % 3; n != 0; --n)
            mutate(b, rnd);
        Machine m;
        // A refused image is still run, as entries read before the damage may have stayed in the
        // machine.
        if (!m.readModule(b)) ++refused;
        m.vm.setBreakRequestProc(stopAfterAWhile);
        gPolls = 0;
        (void)m.run();
    }
    // Most mutations are noticed.
    EXPECT_GT(refused, 750);
}

TEST(ModuleFuzz, CompiledProceduresPassTheCheck) {
    namespace fs = std::filesystem;
    unsigned checked = 0;
    for (const auto& file : fs::recursive_directory_iterator(VYN_SOURCE_DIR "/tests/scripts")) {
        const fs::path& p = file.path();
        if (p.extension() != ".vyn" || p.string().find("/errors/") != std::string::npos) continue;
        Machine m;
        m.vm.setGenerateLineInfo(true);
        m.vm.setGenerateLocalVarInfo(true);
        // Scripts that do not compile are passed over; the final count keeps the test from
        // succeeding on nothing.
        if (!m.vm.compileFile(vynFromUtf8(p.string().c_str()).c_str())) continue;
        // Every procedure reachable from the tables.
        std::vector<const VynValue*> work;
        // Stores pointers into the tables, which stay valid because the machine is not changed
        // during the walk.
        auto visit = [&](const VynDictionary& d) {
            for (const VynDictionaryEntry* e = d.getFirst(); e != nullptr; e = e->getNext())
                work.push_back(&e->getValue());
        };
        visit(m.vm.symbols());
        for (const VynDictionaryEntry* e = m.vm.classes().getFirst(); e != nullptr;
             e = e->getNext())
            if (const VynClass* cls = e->getValue().asClass();
                cls != nullptr && !cls->getIsNative())
                visit(cls->funcMembers());
        while (!work.empty()) {
            const VynValue* v = work.back();
            work.pop_back();
            if (v->getType() != VVT_BYTECODE) continue;
            const VynVector& proc = *v->asVector();
            const char* why = "";
            EXPECT_TRUE(vynVerifyProcedure(proc, &why))
                << p << ": " << vynToUtf8(VynProcView(&proc).getName()) << ": " << why;
            ++checked;
            // Procedures can be nested as literals of other procedures, so the literals join the
            // work list; the slots before the first literal are skipped.
            for (unsigned i = kVynProcFirstLiteral; i < proc.size(); ++i)
                work.push_back(&proc[i]);
        }
    }
    EXPECT_GT(checked, 100u);
}

// Writes the seed corpus of the module fuzzer: module files of a few programs and a few
// single values, one file each, into the directory given.

#include <cstdio>
#include <string>

#include "modules/module_test_support.h"

namespace {

// Each text that compiles becomes one module seed. The second gathers many language features in
// one text, such as a static member, a derived class, a default argument, a static local, globals
// of container type, try and switch, so its module holds more kinds of content than a trivial main
// would give.
const char* const kPrograms[] = {
    R"(int main() { print("hello\n"); return 0; })",
    R"(class Shape { string name; int sides = 0; static int made = 0;
         Shape(string n, int s) { name = n; sides = s; made++; }
         int getSides() { return sides; } };
       class Square : Shape { int side; Square(int size) { Shape("square", 4); side = size; }
         int area() { return side * side; } };
       int total = 0;
       vector list = [1, 2.5, "three", [4]];
       dictionary names = {"a": 1, "b": "two"};
       int add(int x, int y = 2) { total = total + x + y; return total; }
       int counter() { static int n = 0; n++; return n; }
       int main() { Square s = new Square(3); int i = 0;
         while (i < 3) { add(i); i++; }
         try { throw "x"; } catch (e) { print(e); }
         switch (total) { case 1: print("one"); break; default: print("other"); }
         print(s->area(), list[2], names["b"], total, counter(), "\n");
         return s->getSides(); })",
};

// The directory has to exist already, because a path that can't be opened is skipped without a
// message. Mode "wb" keeps newline bytes in the data from being translated on Windows.
void save(const std::string& path, const vyn_module_test::Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    int n = 0;
    for (const char* source : kPrograms) {
        vyn_module_test::Machine m;
        // Both options are set before compiling, since they govern what the compiler generates and
        // so what the module carries.
        m.vm.setGenerateLineInfo(true);
        m.vm.setGenerateLocalVarInfo(true);
        if (!m.compile(source)) continue;
        // The number advances only for a program that compiled, so the names stay gapless: if the
        // first program failed, the second would become module0.
        save(dir + "/module" + std::to_string(n++), m.writeModule());
    }
    vyn_module_test::Machine m;
    auto* v = new VynVector();
    // The same value goes in twice, giving equal strings in slots 0 and 1 before the real in slot
    // 2.
    VynValue s(VynString(u"shared"));
    v->push_back(s);
    v->push_back(s);
    v->push_back(VynValue(1.5));
    save(dir + "/value0",
         vyn_module_test::writeValue(m, VynValue(static_cast<VynRefObject*>(v), VVT_VECTOR)));
    save(dir + "/value1", vyn_module_test::writeValue(m, VynValue(static_cast<signed char>(-1))));
    return 0;
}

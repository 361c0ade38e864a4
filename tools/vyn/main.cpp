// vyn: compiles a script file and runs its entry function.
//
//   vyn [options] FILE [args...]
//   vyn [options] -            the program comes from standard input
//   vyn [-i] [FILE]            the interactive prompt (after running FILE)
//
// Without FILE the prompt starts when standard input is a terminal; otherwise the
// whole program is read from standard input.
//
// FILE is a source file or a module file written by -o; which it is, is told by its
// first bytes (a module file begins with a flag byte 0 or 1 and a character-size
// byte 1 or 2, which no text begins with), not by its name.
//
// The process exit status is the entry function's int result (0 when it returns
// nothing), 1 after a run-time error and 2 after compile errors (or a usage error).
// Script output goes to standard output, every message to standard error.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/vyn/canvas_option.h"
#include "tools/vyn/error_report.h"
#include "tools/vyn/repl.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/platform/text.h"
#include "vyn/platform/thread.h"

namespace {

constexpr const char* kVersion = "vyn 0.1.0";

// Scripts recurse on the native stack; give them room.
constexpr std::size_t kScriptStackBytes = std::size_t(512) << 20;

constexpr int kExitRuntimeError = 1;
constexpr int kExitCompileError = 2;

void usage(std::FILE* out) {
    std::fputs(
        "usage: vyn [options] FILE [args...]\n"
        "       vyn [options] - [args...]\n"
        "       vyn [options] [-i] [FILE [args...]]\n"
        "Compiles FILE (standard input for -) and runs its entry function with args as\n"
        "strings. Without FILE, an interactive prompt starts when standard input is a\n"
        "terminal; otherwise the program is read from standard input.\n"
        "\n"
        "options:\n"
        "  -i               interactive prompt (after running FILE, if given)\n"
        "  -e NAME          entry function (default: main)\n"
        "  -D NAME[=VALUE]  predefine a preprocessor symbol\n"
        "  -I DIR           search DIR for #include files\n"
        "  -t               trace every executed instruction (on stderr)\n"
        "  -l               list every compiled procedure (on stderr)\n"
        "  -c               compile only\n"
        "  -o FILE.vmod     compile only and write the compiled module to FILE.vmod\n"
        "  --no-native      refuse native libraries named by a module file\n"
        "  --no-line-info   compile without line and local-variable information\n"
        "  --canvas FILE    draw setpixel and line on a canvas saved as FILE (PNG)\n"
        "  --canvas-size WxH  size of the canvas in pixels (default 640x480)\n"
        "  --max-depth N    allow N nested calls (default 102400; 0: native stack only)\n"
        "  --max-instructions N  stop the script after N instructions\n"
        "  --max-memory SIZE  cap the script's data at SIZE bytes (suffix K, M or G)\n"
        "  --timeout SECONDS  stop the script after SECONDS of wall-clock time\n"
        "  --sandbox        withhold files, environment, commands, libraries, modules, includes\n"
        "  --help           show this text\n"
        "  --version        show the version\n",
        out);
}

struct Options {
    std::u16string entry = u"main";
    std::vector<std::pair<std::u16string, std::u16string>> defines; // value "\x01" = no value
    std::vector<std::string> includeDirs;
    bool trace = false;
    bool list = false;
    bool compileOnly = false;
    bool lineInfo = true;
    bool allowNative = true;
    std::u16string output;
    bool interactive = false;
    bool fromStdin = false;
    VynCanvasOption canvas;
    VynVirtualMachine::Limits limits;
    bool sandbox = false;
    std::u16string file;
    std::vector<std::u16string> scriptArgs;
    std::vector<std::u16string> commandLine;
};

// A count or size: decimal digits, for a size with an optional K, M or G (binary
// multiples). False for anything else or an overflow.
bool parseAmount(const char* text, bool size, uint64_t& out) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    uint64_t n = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (n > (UINT64_MAX - 9) / 10) return false;
        n = n * 10 + static_cast<uint64_t>(*p - '0');
    }
    unsigned shift = 0;
    if (size && *p != 0) {
        const char unit = static_cast<char>(*p | 0x20);
        shift = unit == 'k' ? 10 : unit == 'm' ? 20 : unit == 'g' ? 30 : 64;
        if (shift == 64) return false;
        ++p;
    }
    if (*p != 0 || (shift != 0 && n > (UINT64_MAX >> shift))) return false;
    out = n << shift;
    return true;
}

// Seconds with an optional fraction, as whole milliseconds (at least 1 when not 0).
bool parseSeconds(const char* text, uint64_t& ms) {
    if (text == nullptr || *text == 0) return false;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    if (end == text || *end != 0 || !(seconds >= 0) || seconds > 1e12) return false;
    ms = static_cast<uint64_t>(seconds * 1000.0 + 0.5);
    if (ms == 0 && seconds > 0) ms = 1;
    return true;
}

// The limit options; 0 when a is none of them, 1 when taken, -1 after a bad value.
int parseLimitOption(int argc, char** argv, int& i, VynVirtualMachine::Limits& limits) {
    const char* a = argv[i];
    const bool depth = std::strcmp(a, "--max-depth") == 0;
    const bool instructions = std::strcmp(a, "--max-instructions") == 0;
    const bool memory = std::strcmp(a, "--max-memory") == 0;
    const bool timeout = std::strcmp(a, "--timeout") == 0;
    if (!depth && !instructions && !memory && !timeout) return 0;
    if (i + 1 >= argc) {
        std::fprintf(stderr, "vyn: option %s needs a value\n", a);
        return -1;
    }
    const char* v = argv[++i];
    uint64_t n = 0;
    bool ok = timeout ? parseSeconds(v, n) : parseAmount(v, memory, n);
    if (ok && depth && n > UINT32_MAX) ok = false;
    if (!ok) {
        std::fprintf(stderr, "vyn: %s needs %s, not \"%s\"\n", a,
                     timeout  ? "a number of seconds"
                     : memory ? "a size in bytes (suffix K, M or G)"
                              : "a whole number",
                     v);
        return -1;
    }
    if (depth) limits.maxDepth = static_cast<unsigned>(n);
    if (instructions) limits.maxInstructions = n;
    if (memory) limits.maxMemory = n;
    if (timeout) limits.timeoutMs = n;
    return 1;
}

// Parses the command line; returns -1 to go on, otherwise the exit status.
int parseOptions(int argc, char** argv, Options& o) {
    for (int i = 0; i < argc; ++i)
        o.commandLine.push_back(vynFromUtf8(argv[i]));
    int i = 1;
    auto needValue = [&](const char* opt) -> const char* {
        if (i + 1 >= argc) {
            std::fprintf(stderr, "vyn: option %s needs a value\n", opt);
            return nullptr;
        }
        return argv[++i];
    };
    for (; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] != '-') break;
        if (a[1] == 0) {
            o.fromStdin = true;
            ++i;
            break;
        }
        if (std::strcmp(a, "--") == 0) {
            ++i;
            break;
        }
        if (std::strcmp(a, "--help") == 0) {
            usage(stdout);
            return 0;
        }
        if (std::strcmp(a, "--version") == 0) {
            std::puts(kVersion);
            return 0;
        }
        if (std::strcmp(a, "--sandbox") == 0) {
            o.sandbox = true;
        } else if (std::strcmp(a, "--no-line-info") == 0) {
            o.lineInfo = false;
        } else if (std::strcmp(a, "--no-native") == 0) {
            o.allowNative = false;
        } else if (std::strcmp(a, "-o") == 0) {
            const char* v = needValue(a);
            if (v == nullptr) return kExitCompileError;
            o.output = vynFromUtf8(v);
            o.compileOnly = true;
        } else if (std::strcmp(a, "-t") == 0) {
            o.trace = true;
        } else if (std::strcmp(a, "-l") == 0) {
            o.list = true;
        } else if (std::strcmp(a, "-c") == 0) {
            o.compileOnly = true;
        } else if (std::strcmp(a, "-i") == 0) {
            o.interactive = true;
        } else if (std::strcmp(a, "-e") == 0) {
            const char* v = needValue(a);
            if (v == nullptr) return kExitCompileError;
            o.entry = vynFromUtf8(v);
        } else if (std::strcmp(a, "-D") == 0 || std::strncmp(a, "-D", 2) == 0) {
            const char* v = a[2] != 0 ? a + 2 : needValue("-D");
            if (v == nullptr) return kExitCompileError;
            std::string def(v);
            std::size_t eq = def.find('=');
            if (eq == 0) {
                std::fprintf(stderr, "vyn: -D needs a name\n");
                return kExitCompileError;
            }
            if (eq == std::string::npos)
                o.defines.emplace_back(vynFromUtf8(def.c_str()), u"\x01");
            else
                o.defines.emplace_back(vynFromUtf8(def.substr(0, eq).c_str()),
                                       vynFromUtf8(def.c_str() + eq + 1));
        } else if (std::strcmp(a, "-I") == 0 || std::strncmp(a, "-I", 2) == 0) {
            const char* v = a[2] != 0 ? a + 2 : needValue("-I");
            if (v == nullptr) return kExitCompileError;
            o.includeDirs.emplace_back(v);
        } else if (int l = parseLimitOption(argc, argv, i, o.limits); l != 0) {
            if (l < 0) return kExitCompileError;
        } else if (VynCanvasParse c = vynParseCanvasOption(argc, argv, i, o.canvas);
                   c != VynCanvasParse::NotCanvas) {
            if (c == VynCanvasParse::Bad) return kExitCompileError;
        } else {
            std::fprintf(stderr, "vyn: unknown option %s (vyn --help lists them)\n", a);
            return kExitCompileError;
        }
    }
    if (!o.fromStdin) {
        if (i < argc)
            o.file = vynFromUtf8(argv[i++]);
        else if (!o.interactive && isatty(STDIN_FILENO) != 0)
            o.interactive = true;
        else if (!o.interactive)
            o.fromStdin = true;
    }
    for (; i < argc; ++i)
        o.scriptArgs.push_back(vynFromUtf8(argv[i]));
    return -1;
}

// The include directories go before whatever VYNINC already names. They are made
// absolute first: compiling a file works in the file's own directory.
void addIncludeDirs(const Options& o) {
    if (o.includeDirs.empty()) return;
    std::string list;
    for (const std::string& d : o.includeDirs) {
        if (!list.empty()) list += ':';
        std::error_code ignored;
        std::filesystem::path dir = std::filesystem::absolute(d, ignored);
        list += dir.empty() ? d : dir.lexically_normal().string();
    }
    if (const char* old = std::getenv("VYNINC"); old != nullptr && *old != 0)
        list += std::string(":") + old;
    vynSetEnv("VYNINC", list.c_str());
}

// A module file begins with the sorted flag of its first dictionary (0 or 1) and then
// either the character size of a key (1 or 2) or the end marker (2).
bool isModuleFile(const std::u16string& path) {
    std::FILE* f = std::fopen(vynToUtf8(path.c_str()).c_str(), "rb");
    if (f == nullptr) return false;
    unsigned char head[2] = {0xFF, 0xFF};
    const bool whole = std::fread(head, 1, 2, f) == 2;
    std::fclose(f);
    return whole && head[0] <= 1 && (head[1] == 1 || head[1] == 2);
}

int exitStatusOf(const VynValue& result) {
    if (result.isIntegralType()) return result.asInt();
    if (result.isRealType()) return static_cast<int>(result);
    return 0;
}

struct Run {
    const Options* options;
    int status = 0;
    // The machine may be left to the end of the process instead of torn down.
    bool mayLeaveMachine = false;
};

// Sanitizer builds tear every machine down, so that the leak checker sees the real
// leaks.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

void runMachine(Run& run);

// With VYN_CHECK_LIVE set (the golden script tests set it), every payload the run made
// must be gone once the machine is: a script without reference cycles leaves none.
void runScript(void* p) {
    Run& run = *static_cast<Run*>(p);
    const char* check = std::getenv("VYN_CHECK_LIVE");
    const bool checkLive = check != nullptr && *check != 0;
    const int64_t before = VynRefObject::liveCount();
    run.mayLeaveMachine = !checkLive && !kSanitized;
    runMachine(run);
    const int64_t left = VynRefObject::liveCount() - before;
    if (checkLive && left != 0) {
        std::fprintf(stderr, "vyn: %lld payloads still alive after the machine ended\n",
                     static_cast<long long>(left));
        if (run.status == 0) run.status = kExitRuntimeError;
    }
}

void runMachine(Run& run) {
    const Options& o = *run.options;

    VynFileStreamPrinter out(stdout, false);
    VynFileStreamPrinter err(stderr, false);
    auto machine = std::make_unique<VynVirtualMachine>(&out);
    VynVirtualMachine& vm = *machine;
    vm.setGenerateLineInfo(o.lineInfo);
    vm.setLimits(o.limits);
    vm.setRestricted(o.sandbox);
    vm.setGenerateLocalVarInfo(o.lineInfo);
    vm.setAllowNativeModules(o.allowNative);
    for (const auto& d : o.defines)
        vm.addPredefinedSymbol(d.first.c_str(), d.second == u"\x01" ? nullptr : d.second.c_str());

    std::vector<VynChar*> commandLine;
    for (const std::u16string& a : o.commandLine)
        commandLine.push_back(const_cast<VynChar*>(a.c_str()));
    commandLine.push_back(nullptr);
    vm.cmdargc() = static_cast<int>(o.commandLine.size());
    vm.cmdargv() = commandLine.data();

    bool ran = false;
    bool compiled = true;
    if (o.fromStdin) {
        std::string program;
        for (int c; (c = std::getchar()) != EOF;)
            program += static_cast<char>(c);
        std::u16string text = vynFromUtf8(program.c_str());
        compiled = vm.compileText(text.c_str(), false, o.list, &err, &err);
    } else if (!o.file.empty() && isModuleFile(o.file)) {
        // Messages of the module reader go where the compiler's go.
        compiled = vm.readModule(o.file.c_str(), &err);
    } else if (!o.file.empty()) {
        compiled = vm.compileFile(o.file.c_str(), false, o.list, &err, &err);
    }
    bool hasProgram = o.fromStdin || !o.file.empty();
    if (compiled && !o.output.empty() && !vm.writeModule(o.output.c_str(), &err)) {
        run.status = kExitCompileError;
    } else if (!compiled) {
        run.status = kExitCompileError;
    } else if (hasProgram && !o.compileOnly &&
               !(o.interactive && vm.symbols().find(VynString(o.entry.c_str())) == nullptr)) {
        std::vector<const VynChar*> args;
        for (const std::u16string& a : o.scriptArgs)
            args.push_back(a.c_str());
        bool ok = vm.execute(o.entry.c_str(), static_cast<int>(args.size()), args.data(), o.trace,
                             &err, &err);
        ran = true;
        if (!ok) {
            if (vm.symbols().find(VynString(o.entry.c_str())) == nullptr)
                err.print(u"vyn: no function %s\n", o.entry.c_str());
            else
                vynPrintErrorReport(vm, err);
            run.status = kExitRuntimeError;
        } else {
            run.status = exitStatusOf(vm.getResult());
        }
    }
    std::fflush(stdout);
    if (o.interactive && (compiled || !hasProgram)) run.status = vynRunRepl(vm, err);
    vm.cmdargc() = 0;
    vm.cmdargv() = nullptr;
    std::fflush(stdout);
    run.status = vynFinishCanvas(o.canvas, ran, run.status);
    // A run that only compiled ran no script code, so tearing the machine down would
    // run no destructor and close nothing of the script's: the process's end frees its
    // memory at once, where freeing the compiled program payload by payload costs about
    // a tenth of a large compile.
    if (run.mayLeaveMachine && o.compileOnly && !o.interactive) (void)machine.release();
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    int status = parseOptions(argc, argv, options);
    if (status >= 0) return status;
    addIncludeDirs(options);
    if (!vynStartCanvas(options.canvas)) return kExitCompileError;

    Run run{&options};
    if (!vynRunWithStack(kScriptStackBytes, runScript, &run)) runScript(&run);
    return run.status;
}

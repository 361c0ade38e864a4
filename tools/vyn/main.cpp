// vyn: compiles a script file and runs its entry function.
//
//   vyn [options] FILE [args...]
//
// The process exit status is the entry function's int result (0 when it returns
// nothing), 1 after a run-time error and 2 after compile errors (or a usage error).
// Script output goes to standard output, every message to standard error.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "canvas_option.h"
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
    std::fputs("usage: vyn [options] FILE [args...]\n"
               "Compiles FILE and runs its entry function with args as strings.\n"
               "\n"
               "options:\n"
               "  -e NAME          entry function (default: main)\n"
               "  -D NAME[=VALUE]  predefine a preprocessor symbol\n"
               "  -I DIR           search DIR for #include files\n"
               "  -t               trace every executed instruction (on stderr)\n"
               "  -l               list every compiled procedure (on stderr)\n"
               "  -c               compile only\n"
               "  --no-line-info   compile without line and local-variable information\n"
               "  --canvas FILE    draw setpixel and line on a canvas saved as FILE (PNG)\n"
               "  --canvas-size WxH  size of the canvas in pixels (default 640x480)\n"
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
    VynCanvasOption canvas;
    std::u16string file;
    std::vector<std::u16string> scriptArgs;
    std::vector<std::u16string> commandLine;
};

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
        if (a[0] != '-' || a[1] == 0) break;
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
        if (std::strcmp(a, "--no-line-info") == 0) {
            o.lineInfo = false;
        } else if (std::strcmp(a, "-t") == 0) {
            o.trace = true;
        } else if (std::strcmp(a, "-l") == 0) {
            o.list = true;
        } else if (std::strcmp(a, "-c") == 0) {
            o.compileOnly = true;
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
        } else if (VynCanvasParse c = vynParseCanvasOption(argc, argv, i, o.canvas);
                   c != VynCanvasParse::NotCanvas) {
            if (c == VynCanvasParse::Bad) return kExitCompileError;
        } else {
            std::fprintf(stderr, "vyn: unknown option %s\n", a);
            usage(stderr);
            return kExitCompileError;
        }
    }
    if (i >= argc) {
        usage(stderr);
        return kExitCompileError;
    }
    o.file = vynFromUtf8(argv[i++]);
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

int exitStatusOf(const VynValue& result) {
    if (result.isIntegralType()) return result.asInt();
    if (result.isRealType()) return static_cast<int>(result);
    return 0;
}

struct Run {
    const Options* options;
    int status = 0;
};

void runScript(void* p) {
    Run& run = *static_cast<Run*>(p);
    const Options& o = *run.options;

    VynFileStreamPrinter out(stdout, false);
    VynFileStreamPrinter err(stderr, false);
    VynVirtualMachine vm(&out);
    vm.setGenerateLineInfo(o.lineInfo);
    vm.setGenerateLocalVarInfo(o.lineInfo);
    for (const auto& d : o.defines)
        vm.addPredefinedSymbol(d.first.c_str(), d.second == u"\x01" ? nullptr : d.second.c_str());

    std::vector<VynChar*> commandLine;
    for (const std::u16string& a : o.commandLine)
        commandLine.push_back(const_cast<VynChar*>(a.c_str()));
    commandLine.push_back(nullptr);
    vm.cmdargc() = static_cast<int>(o.commandLine.size());
    vm.cmdargv() = commandLine.data();

    bool ran = false;
    if (!vm.compileFile(o.file.c_str(), false, o.list, &err, &err)) {
        run.status = kExitCompileError;
    } else if (!o.compileOnly) {
        std::vector<const VynChar*> args;
        for (const std::u16string& a : o.scriptArgs)
            args.push_back(a.c_str());
        bool ok = vm.execute(o.entry.c_str(), static_cast<int>(args.size()), args.data(), o.trace,
                             &err, &err);
        ran = true;
        if (!ok) {
            if (vm.symbols().find(VynString(o.entry.c_str())) == nullptr)
                err.print(u"vyn: no function %s\n", o.entry.c_str());
            run.status = kExitRuntimeError;
        } else {
            run.status = exitStatusOf(vm.getResult());
        }
    }
    vm.cmdargc() = 0;
    vm.cmdargv() = nullptr;
    std::fflush(stdout);
    run.status = vynFinishCanvas(o.canvas, ran, run.status);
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

#include "tools/vyn/line_reader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Line editing comes from libedit, opened only when a prompt on a terminal needs it:
// loading it (and the libraries it needs) at every start would slow down every run
// of a script for the sake of the interactive prompt. Without it the prompt reads
// plain lines.
struct LineEditor {
    char* (*readline)(const char*) = nullptr;
    int (*addHistory)(const char*) = nullptr;
};

const LineEditor* lineEditor() {
    static const LineEditor editor = [] {
        LineEditor e;
        void* lib = dlopen("libedit.so.2", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return e;
        auto readline = reinterpret_cast<char* (*)(const char*)>(dlsym(lib, "readline"));
        auto addHistory = reinterpret_cast<int (*)(const char*)>(dlsym(lib, "add_history"));
        if (readline != nullptr && addHistory != nullptr) {
            e.readline = readline;
            e.addHistory = addHistory;
        }
        return e;
    }();
    return editor.readline != nullptr ? &editor : nullptr;
}

} // namespace

VynLineReader::VynLineReader() {
    _editing = isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0 && lineEditor() != nullptr;
}

VynLineReader::~VynLineReader() = default;

bool VynLineReader::read(const char* prompt, std::string& line) {
    line.clear();
    if (_editing) {
        char* text = lineEditor()->readline(prompt);
        if (text == nullptr) return false;
        line = text;
        std::free(text);
        return true;
    }
    if (isatty(STDIN_FILENO) != 0) {
        std::fputs(prompt, stdout);
        std::fflush(stdout);
    }
    int c;
    while ((c = std::getchar()) != EOF && c != '\n')
        line += static_cast<char>(c);
    return c != EOF || !line.empty();
}

void VynLineReader::remember(const std::string& entry) {
    if (_editing && !entry.empty()) lineEditor()->addHistory(entry.c_str());
}

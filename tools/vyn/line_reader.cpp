#include "tools/vyn/line_reader.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#ifdef VYN_HAVE_LIBEDIT
#include <editline/readline.h>
#endif

VynLineReader::VynLineReader() {
#ifdef VYN_HAVE_LIBEDIT
    _editing = isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0;
#else
    _editing = false;
#endif
}

VynLineReader::~VynLineReader() = default;

bool VynLineReader::read(const char* prompt, std::string& line) {
    line.clear();
#ifdef VYN_HAVE_LIBEDIT
    if (_editing) {
        char* text = readline(prompt);
        if (text == nullptr) return false;
        line = text;
        std::free(text);
        return true;
    }
#endif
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
#ifdef VYN_HAVE_LIBEDIT
    if (_editing && !entry.empty()) add_history(entry.c_str());
#else
    (void)entry;
#endif
}

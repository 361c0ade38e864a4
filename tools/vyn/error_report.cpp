/*
 * Prints the failing source line with carets under its text, then the call stack, from the trace,
 * line number and source name the machine holds after a failed run. The line is reread from disk,
 * so a source that cannot be opened or is too short loses only the excerpt.
 */
#include "tools/vyn/error_report.h"

#include <fstream>
#include <string>

#include "vyn/core/string.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/platform/text.h"

namespace {

// Line n (1-based) of the file, without its line end; false when there is none.
bool readLine(const std::string& path, int n, std::string& line) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    for (int i = 1; std::getline(in, line); ++i)
        if (i == n) {
            // Binary mode keeps the CR of a CRLF ending, which would otherwise count as text and
            // get a caret.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
    return false;
}

} // namespace

void vynPrintErrorReport(VynVirtualMachine& vm, IVynPrinter& err) {
    const VynString& trace = vm.getErrorTrace();
    int line = vm.getCurrentLine();
    std::string source = vynToUtf8(vm.getCurrentSource().c_str());
    std::string text;
    if (line > 0 && !source.empty() && readLine(source, line, text)) {
        std::string number = std::to_string(line);
        std::size_t start = text.find_first_not_of(" \t");
        std::size_t end = text.find_last_not_of(" \t");
        if (start != std::string::npos) {
            // The marker keeps the line's own tabs, so it lines up in any terminal.
            std::string marker;
            for (std::size_t i = 0; i < start; ++i)
                marker += text[i] == '\t' ? '\t' : ' ';
            // For a tab and "foo();", start is 1 and end 6: six carets.
            marker.append(end - start + 1, '^');
            std::string pad(number.size(), ' ');
            err.print(u"%S | %S\n%S | %S\n", number.c_str(), text.c_str(), pad.c_str(),
                      marker.c_str());
        }
    }
    if (!trace.empty()) err.print(u"call stack (innermost first):\n%s", trace.c_str());
}

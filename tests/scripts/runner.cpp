// Runs one golden script through the vyn command and checks what it printed.
//
//   vyn_script_runner VYN SCRIPT
//
// Expectations live in the script's comments, one per line:
//   // expect: TEXT          the next line the script prints on standard output
//   // expect error: TEXT    a line that must appear on standard error (in this order);
//                           $FILE stands for the script's path as vyn was given it
//   // expect exit: N        the exit status (default 0)
//   // args: A B ...         arguments passed to the script (split at blanks)
//   // options: -D X ...     options passed to vyn before the script (split at blanks);
//                           $DIR stands for the script's directory, here and in args,
//                           and $TMP for a directory of this run, removed afterwards
//   // stdin: TEXT           a line fed to the script's standard input
// Every run must leave no payload alive once its machine is gone (vyn checks it when
// VYN_CHECK_LIVE is set); the option word --no-live-check, for scripts that build
// reference cycles on purpose, turns the check off.
// A sibling file SCRIPT.out (the script's name with .out instead of .vyn), when
// present, holds the exact standard output instead of the expect lines. Every script
// runs twice, with VYN_INTERPRETER=translated and =reference; both runs must print
// the same bytes on both streams and end with the same status.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readFile(const std::string& path, bool* found = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (found != nullptr) *found = static_cast<bool>(in);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The text after "// KEY:" on a line, if the line holds that directive.
bool directive(const std::string& line, const std::string& key, std::string& value) {
    std::string marker = "// " + key + ":";
    std::size_t at = line.find(marker);
    if (at == std::string::npos) return false;
    value = line.substr(at + marker.size());
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    return true;
}

// The text without the sanitizer's warnings (a line "==PID==WARNING: ..." and the two
// notes after it), which name the process and its stack addresses, so two runs of the
// same script never print them alike.
std::string withoutSanitizerWarnings(const std::string& text) {
    std::string kept;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::size_t digits = line.rfind("==", 0) == 0 ? line.find_first_not_of("0123456789", 2) : 0;
        const bool warning = digits != std::string::npos && digits > 2 &&
                             line.compare(digits, 10, "==WARNING:") == 0;
        if (warning || line == "False positive error reports may follow" ||
            line.rfind("For details see https://github.com/google/sanitizers/", 0) == 0)
            continue;
        kept += line + "\n";
    }
    return kept;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: vyn_script_runner VYN SCRIPT\n";
        return 2;
    }
    const std::string vyn = argv[1];
    const std::string script = argv[2];

    std::vector<std::string> expectOut, expectErr, args, options, input;
    int expectExit = 0;
    bool noLiveCheck = false;
    for (const std::string& line : splitLines(readFile(script))) {
        std::string v;
        if (directive(line, "expect error", v)) {
            for (std::size_t at; (at = v.find("$FILE")) != std::string::npos;)
                v.replace(at, 5, script);
            expectErr.push_back(v);
        } else if (directive(line, "expect exit", v))
            expectExit = std::atoi(v.c_str());
        else if (directive(line, "expect", v))
            expectOut.push_back(v);
        else if (directive(line, "args", v))
            for (auto& w : splitWords(v))
                args.push_back(w);
        else if (directive(line, "options", v))
            for (auto& w : splitWords(v)) {
                if (w == "--no-live-check")
                    noLiveCheck = true;
                else
                    options.push_back(w);
            }
        else if (directive(line, "stdin", v))
            input.push_back(v);
    }

    std::string expectedOut;
    bool haveOutFile = false;
    std::string outFile = script.substr(0, script.size() - 4) + ".out";
    std::string fileText = readFile(outFile, &haveOutFile);
    if (haveOutFile) {
        expectedOut = fileText;
    } else {
        for (const std::string& l : expectOut)
            expectedOut += l + "\n";
    }

    char dirTemplate[] = "/tmp/vyn-script-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (dir == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string outPath = std::string(dir) + "/out", errPath = std::string(dir) + "/err",
                      inPath = std::string(dir) + "/in";
    {
        std::ofstream in(inPath, std::ios::binary);
        for (const std::string& l : input)
            in << l << "\n";
    }
    const std::size_t slash = script.rfind('/');
    const std::string scriptDir = slash == std::string::npos ? "." : script.substr(0, slash);
    auto expand = [&](std::string o) {
        for (std::size_t at; (at = o.find("$DIR")) != std::string::npos;)
            o.replace(at, 4, scriptDir);
        for (std::size_t at; (at = o.find("$TMP")) != std::string::npos;)
            o.replace(at, 4, dir);
        return o;
    };
    std::string cmd = quote(vyn);
    for (const std::string& o : options)
        cmd += " " + quote(expand(o));
    cmd += " " + quote(script);
    for (const std::string& a : args)
        cmd += " " + quote(expand(a));
    cmd += " <" + quote(inPath);

    // The script runs twice: in the translated interpreter and in the reference one
    // (the byte loop alone), which must print the same bytes and end the same way.
    // Each run finds $TMP as the first found it: empty but for the runner's files.
    struct Run {
        std::string out, err;
        int status = 0;
    };
    auto run = [&](const char* mode) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
            const std::string path = entry.path().string();
            if (path != inPath && path != outPath && path != errPath)
                std::filesystem::remove_all(entry.path(), ignored);
        }
        const std::string line = std::string("VYN_INTERPRETER=") + mode + " " + cmd + " >" +
                                 quote(outPath) + " 2>" + quote(errPath);
        int raw = std::system(line.c_str());
        Run r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
        r.out = readFile(outPath);
        r.err = readFile(errPath);
        return r;
    };
    // vyn then checks that the run leaves no payload alive (no leak, no uncollected
    // cycle); scripts that build cycles on purpose say "// options: --no-live-check".
    if (!noLiveCheck) setenv("VYN_CHECK_LIVE", "1", 1);
    const Run translated = run("translated");
    const Run reference = run("reference");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    const std::string& out = translated.out;
    const std::string& err = translated.err;
    const int status = translated.status;

    bool ok = true;
    if (translated.out != reference.out ||
        withoutSanitizerWarnings(translated.err) != withoutSanitizerWarnings(reference.err) ||
        translated.status != reference.status) {
        ok = false;
        std::cout << "--- the reference interpreter differs (exit status " << reference.status
                  << ")\n--- standard output:\n"
                  << reference.out << "--- standard error:\n"
                  << reference.err;
    }
    if (out != expectedOut) {
        ok = false;
        std::cout << "--- standard output differs\n--- expected:\n"
                  << expectedOut << "--- actual:\n"
                  << out;
    }
    // Every expected error line must appear, in order, among the lines of stderr.
    std::vector<std::string> errLines = splitLines(err);
    std::size_t next = 0;
    for (const std::string& want : expectErr) {
        while (next < errLines.size() && errLines[next] != want)
            ++next;
        if (next == errLines.size()) {
            ok = false;
            std::cout << "--- missing error line: " << want << "\n";
            break;
        }
        ++next;
    }
    if (err.find("payloads still alive") != std::string::npos) {
        ok = false;
        std::cout << "--- the run left payloads alive\n";
    }
    if (status != expectExit) {
        ok = false;
        std::cout << "--- exit status " << status << ", expected " << expectExit << "\n";
    }
    if (!ok) std::cout << "--- standard error:\n" << err;
    return ok ? 0 : 1;
}

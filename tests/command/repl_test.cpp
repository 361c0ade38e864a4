// The vyn command's interactive prompt, driven through a pipe and through a
// pseudo-terminal, and its reading of a program from standard input.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tools/vyn/repl.h"

namespace {

struct Result {
    std::string out;
    std::string err;
    // Stays -1 when the child was ended by a signal. A normal exit stores its own code, and 127
    // means that execv failed.
    int status = -1;
};

std::string drain(int fd) {
    std::string text;
    char buf[4096];
    // End of file arrives once every write end of the pipe is closed, so the caller has to close
    // its own copy first. A read error ends the loop just like end of file.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    return text;
}

// Runs vyn with args, feeding input on a pipe as standard input.
Result runPiped(const std::vector<std::string>& args, const std::string& input) {
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Descriptors 0 to 2 now hold the copies the command uses. An in[1] left open here would
        // keep the command's standard input from ever reaching its end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        std::vector<char*> argv{const_cast<char*>(VYN_COMMAND)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(VYN_COMMAND, argv.data());
        // _exit skips the exit handlers and unflushed stream buffers that the child inherited from
        // the test process.
        _exit(127);
    }
    // The parent has to give up the child's ends, or drain would wait forever on out and err.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The inputs are small: they fit the pipe, so writing first cannot block.
    EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(in[1]);
    Result r;
    // Reading comes before waitpid, since a child blocked on a full pipe would never exit.
    r.out = drain(out[0]);
    r.err = drain(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(Repl, PipedSessionDeclaresShowsContinuesAndRecovers) {
    // Declarations and null show nothing, while a call or an assignment shows its value even with
    // a semicolon: sq(x) gives 25 and x = 7 gives 7. A string comes back quoted with its tab
    // escaped. The loop prints "0 1 2 " without a line end, so the 42 of K + 2 follows on the same
    // line.
    Result r = runPiped({"-i"}, "int x = 5;\n"
                                "x * 2\n"
                                "int sq(int n) {\n"
                                "    return n * n;\n"
                                "}\n"
                                "sq(x);\n"
                                "class P { public: int a; P(v) { a = v; } };\n"
                                "var p = new P(4);\n"
                                "p.a + 1\n"
                                "\"a\\tb\" + 'c'\n"
                                "undefined_name + 1\n"
                                "1 / (x - 5)\n"
                                "for (int i = 0; i < 3; i++) print(i, \" \");\n"
                                "#define K 40\n"
                                "K + 2\n"
                                "null\n"
                                "x = 7;\n"
                                "x\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "10\n25\n5\n\"a\\tbc\"\n0 1 2 42\n7\n7\n");
    EXPECT_NE(r.err.find("--> variable undefined_name not defined \nin  line 1 pos 17 \n"
                         "undefined_name + 1\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("divide 0 error"), std::string::npos) << r.err;
}

TEST(Repl, InteractiveAfterRunningAFile) {
    char path[] = "/tmp/vyn_repl_XXXXXX.vyn";
    // The 4 is the length of the ".vyn" suffix. The X characters are replaced in place, which is
    // why path is a writable array.
    int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    std::string program = "int base = 3;\nmain() { print(\"main ran\\n\"); base = 4; }\n";
    ASSERT_EQ(write(fd, program.data(), program.size()), static_cast<ssize_t>(program.size()));
    close(fd);
    // The answer 40 rather than 30 shows that main ran before the prompt and that its change of
    // base from 3 to 4 was kept.
    Result r = runPiped({"-i", path}, "base * 10\n");
    unlink(path);
    EXPECT_EQ(r.out, "main ran\n40\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Repl, ProgramFromStandardInput) {
    const std::string program = "int main(a) { print(\"got \", a, \"\\n\"); return 4; }\n";
    // After "-" the remaining arguments go to main, and main's return value becomes the exit
    // status.
    Result dash = runPiped({"-", "arg"}, program);
    EXPECT_EQ(dash.out, "got arg\n");
    EXPECT_EQ(dash.status, 4);
    Result none = runPiped({}, "main() { print(\"plain\\n\"); }\n");
    EXPECT_EQ(none.out, "plain\n");
    EXPECT_EQ(none.status, 0);
    Result broken = runPiped({}, "int main( {\n");
    EXPECT_EQ(broken.status, 2);
}

TEST(Repl, UsageErrorsAreOneLineWithStatusTwo) {
    Result unknown = runPiped({"--bogus"}, "");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "vyn: unknown option --bogus (vyn --help lists them)\n");
    Result missing = runPiped({"/nonexistent/x.vyn"}, "");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
    Result help = runPiped({"--help"}, "");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("  -i "), std::string::npos);
    // One line per option: every line after "options:" names an option.
    std::size_t options = help.out.find("options:\n");
    ASSERT_NE(options, std::string::npos);
    std::string line;
    // Skips the nine characters of "options:\n" and reads to the end of the help, so text added
    // after the option list would fail here.
    for (std::istringstream in(help.out.substr(options + 9)); std::getline(in, line);)
        EXPECT_EQ(line.rfind("  -", 0), 0u) << line;
}

// Reads from the terminal's master side until text appears or 30 seconds pass (a loaded machine, a
// sanitizer build).
bool readUntil(int master, const std::string& text, std::string& seen) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Text already in seen counts as found without any reading, so callers pass a fresh string
    // when they wait for a new prompt.
    while (seen.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd p{master, POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop look at the deadline even when the terminal
        // stays silent.
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[1024];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

TEST(Repl, TerminalSessionPromptsAndContinues) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A dumb terminal keeps line editing from sending control sequences.
        setenv("TERM", "dumb", 1);
        execl(VYN_COMMAND, VYN_COMMAND, static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    ASSERT_TRUE(readUntil(master, "> ", seen)) << seen;
    // Each line goes in once its prompt is shown: the first line of a definition, its
    // continuation, then an expression whose value comes back.
    auto send = [&](const std::string& l) {
        // A failed ASSERT leaves just this lambda, not the test.
        ASSERT_EQ(write(master, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    };
    send("int f(int n) {\n");
    // A separate string is needed, because seen already holds "> " from the first prompt.
    std::string rest;
    EXPECT_TRUE(readUntil(master, "... ", rest)) << seen << rest;
    send("return n + 1; }\n");
    rest.clear();
    EXPECT_TRUE(readUntil(master, "> ", rest)) << rest;
    send("f(41)\n");
    EXPECT_TRUE(readUntil(master, "42", seen)) << seen;
    // End of input at the next prompt, once the terminal waits for a line again.
    std::string tail = seen.substr(seen.find("42"));
    EXPECT_TRUE(readUntil(master, "> ", tail)) << tail;
    // Control-D on an empty line is the terminal's end of input.
    ASSERT_EQ(write(master, "\x04", 1), 1);
    int status = 0;
    pid_t done = 0;
    // 600 polls of 50 ms give the command about 30 seconds to exit.
    for (int i = 0; i < 600 && done == 0; ++i) {
        done = waitpid(pid, &status, WNOHANG);
        if (done == 0) usleep(50000);
    }
    if (done == 0) {
        // Without the kill the blocking waitpid could hang the whole test run.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the prompt did not end at the end of input";
    }
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ReplInput, CompletenessFollowsBracketsStringsAndComments) {
    // Brackets inside strings, character literals and comments do not count. An open bracket,
    // string or comment asks for more input, as does a backslash before the line end, and a raw
    // string begun with R"x( ends at )x" and not at a plain )".
    struct Case {
        const char* text;
        bool complete;
    } cases[] = {
        {"x + 1\n", true},          {"int f() {\n", false},   {"int f() {\n}\n", true},
        {"print(\"a(\")\n", true},  {"print(\"abc\n", false}, {"'{'\n", true},
        {"/* open\n", false},       {"/* a { */ 1\n", true},  {"// { comment\n", true},
        {"R\"x( ) { )x\"\n", true}, {"R\"x( )\" \n", false},  {"v = [1,\n", false},
        {"x = 1 + \\\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vynReplInputComplete(c.text), c.complete) << c.text;
}

} // namespace

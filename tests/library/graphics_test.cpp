// The console graphics natives on a machine with a canvas (coordinate conversions,
// clipping, results), setscrmode on a pseudo-terminal, and the vyn command's --canvas
// option, run on examples/draw.vyn and checked pixel by pixel in the PNG it writes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/png_reader.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/platform/canvas.h"
#include "vyn/platform/text.h"

namespace {

// Exercises the drawing natives in three ways. In process, the fixture makes a 16 by 8 console
// canvas, runScript() runs a script on a new machine, and the tests read the pixels back; the
// canvas is not handed to the machine, so it has to exist before the script runs. runOnTerminal()
// forks a child that writes to a pseudo-terminal and returns the bytes received. CanvasCommandTest
// starts the vyn program through the shell, with files in a directory of its own, and looks at its
// exit status, its output and its PNG.
constexpr uint32_t kRed = 0x0000FF;

// Compiles source into a fresh machine and runs its main; the printed text, or the
// compile or run-time error.
struct ScriptRun {
    bool ok = false;
    std::string output;
    VynValue result;
};

ScriptRun runScript(const std::string& source) {
    ScriptRun run;
    // Declared before the machine that gets its address, so it is destroyed after it.
    VynStringPrinter out;
    VynVirtualMachine vm(&out);
    std::u16string text = vynFromUtf8(source.c_str());
    run.ok = vm.compileText(text.c_str()) && vm.execute(u"main", 0, nullptr);
    run.output = vynToUtf8(out.c_str());
    run.result = vm.getResult();
    return run;
}

class GraphicsNativesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        _canvas = vynCreateConsoleCanvas(16, 8);
        ASSERT_NE(_canvas, nullptr);
    }
    void TearDown() override { vynDestroyConsoleCanvas(_canvas); }

    // The lit pixels of one row as a picture: '#' lit, '.' black.
    std::string row(int y) const {
        std::string s;
        for (int x = 0; x < _canvas->width(); ++x)
            s += _canvas->pixel(x, y) != 0 ? '#' : '.';
        return s;
    }

    VynConsoleCanvas* _canvas = nullptr;
};

// setpixel keeps the low 16 bits unsigned, so -1 becomes 65535, while line takes them as signed,
// so 32769 becomes -32767. A line lights its start but not its end point.
TEST_F(GraphicsNativesTest, CoordinatesAreSixteenBitConversions) {
    ScriptRun run = runScript(R"(
        int main() {
            setpixel(3, 0, 0xFF);
            setpixel(65536 + 5, 65536 * 2, 0xFF);   // unsigned 16 bits: (5, 0)
            setpixel(7.9, 0.2, 0xFF);               // numbers truncate: (7, 0)
            setpixel(-1, 0, 0xFF);                  // x 65535: off the canvas
            line(-2, 1, 3, 1, 0xFF);                // from outside: (0..2, 1)
            line(65536 + 1, 2, 65536 + 4, 2, 0xFF); // signed 16 bits: (1..3, 2)
            line(1, 3, 32768 + 1, 3, 0xFF);         // x2 is -32767: leftwards
            line(15, 4, 15, 4, 0xFF);               // a point: nothing
            line(10, 5, 20, 5, 0xFF);               // clipped at the right edge
            return 0;
        })");
    ASSERT_TRUE(run.ok) << run.output;
    EXPECT_EQ(row(0), "...#.#.#........");
    EXPECT_EQ(row(1), "###.............");
    EXPECT_EQ(row(2), ".###............");
    EXPECT_EQ(row(3), "##..............");
    EXPECT_EQ(row(4), "................");
    EXPECT_EQ(row(5), "..........######");
}

TEST_F(GraphicsNativesTest, ColoursKeepRedInTheLowByteOfAnyIntegerType) {
    ScriptRun run = runScript(R"(
        main() {
            long lc = 0x00FF00;
            ulong uc = 0xFF0000;
            setpixel(0, 0, 0x0000FF);
            setpixel(1, 0, lc);
            line(2, 0, 3, 0, uc);
            setpixel(3, 0, -1);          // every bit set: white, the high byte dropped
            return setpixel(4, 0, 1);
        })");
    ASSERT_TRUE(run.ok) << run.output;
    EXPECT_EQ(_canvas->pixel(0, 0), kRed);
    EXPECT_EQ(_canvas->pixel(1, 0), 0x00FF00u);
    // The line from 2 to 3 excludes its end, so pixel 3 shows the colour of setpixel alone.
    EXPECT_EQ(_canvas->pixel(2, 0), 0xFF0000u);
    EXPECT_EQ(_canvas->pixel(3, 0), 0xFFFFFFu);
    EXPECT_EQ(run.result.getType(), VVT_NULL);
}

TEST_F(GraphicsNativesTest, AFailedCallDrawsNothing) {
    ScriptRun run = runScript(R"(
        int main() {
            try { line(0, 0, 10, 0, 1.0); } catch (e) { print(e, "|"); }
            try { setpixel(0, 1, "red"); } catch (e) { print(e, "|"); }
            return setscrmode(0x100000007);
        })");
    ASSERT_TRUE(run.ok) << run.output;
    EXPECT_EQ(run.output.find("invalid argument type"), 0u) << run.output;
    EXPECT_EQ(row(0), "................");
    EXPECT_EQ(row(1), "................");
    EXPECT_EQ(run.result.getType(), VVT_INT);
    // 0x100000007 keeps its low 32 bits, which are 7.
    EXPECT_EQ(run.result.asInt(), 7);
}

// --- setscrmode on a terminal ------------------------------------------------------

// Runs source in a child process whose standard output is a pseudo-terminal; what the
// terminal received.
std::string runOnTerminal(const std::string& source) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pty";
    const char* slaveName = ptsname(master);
    if (slaveName == nullptr) return "no pty";
    // ptsname returns a buffer that a later call may overwrite, so the path is copied.
    std::string slavePath = slaveName;
    // Text still buffered at the fork would exist in both processes, and the child's flush would
    // send it to the pseudo-terminal.
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
        // _exit ends the child without running the exit handlers copied from the test process.
        if (slave < 0 || dup2(slave, STDOUT_FILENO) < 0) _exit(3);
        close(slave);
        close(master);
        VynFileStreamPrinter out(stdout, false);
        VynVirtualMachine vm(&out);
        std::u16string text = vynFromUtf8(source.c_str());
        bool ok = vm.compileText(text.c_str()) && vm.execute(u"main", 0, nullptr);
        // Needed because _exit does not write out what stdio has buffered.
        std::fflush(stdout);
        _exit(ok ? 0 : 4);
    }
    std::string received;
    char buf[512];
    // Reading comes before waitpid, since a child with more output than the terminal buffers would
    // otherwise block and not end.
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break; // EIO once the child's side is closed
        received.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    // A failed child gives a text that no expected output equals, so the comparison in the test
    // reports it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return received;
}

// ESC[2J clears, ESC[H moves the cursor home, and ESC[?25h or ESC[?25l shows or hides it. Mode 7
// shows the cursor, 0 and 8 hide it; the letters around the first sequence show that the order of
// output is kept.
TEST(SetScrModeTest, ClearsATerminalAndShowsOrHidesTheCursor) {
    std::string shown = runOnTerminal(R"(main() { print("a"); setscrmode(7); print("b"); })");
    EXPECT_EQ(shown, "a\x1b[2J\x1b[H\x1b[?25hb");
    std::string hidden = runOnTerminal(R"(main() { setscrmode(0); setscrmode(8); })");
    EXPECT_EQ(hidden, "\x1b[2J\x1b[H\x1b[?25l\x1b[2J\x1b[H\x1b[?25l");
}

// --- the vyn command ---------------------------------------------------------------

class CanvasCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name keep tests that run at the same time out of each other's files.
        _dir = std::filesystem::temp_directory_path() /
               ("vyn_canvas_cmd_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(_dir);
        std::filesystem::create_directories(_dir);
    }
    void TearDown() override { std::filesystem::remove_all(_dir); }

    // Inside single quotes the shell takes everything literally except the quote itself, which is
    // closed, escaped and opened again: it's becomes 'it'\''s'.
    static std::string quote(const std::string& s) {
        std::string q = "'";
        for (char c : s)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }

    // A file that cannot be opened reads as an empty string.
    static std::string slurp(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Runs vyn with the options on the script; the exit status, with standard output
    // and standard error in out and err.
    int vyn(const std::string& options, const std::string& script) {
        // The options go in unquoted so that a test can pass several words; a path among them must
        // come through quote().
        std::string cmd = quote(VYN_COMMAND) + " " + options + " " + quote(script) + " >" +
                          quote((_dir / "out").string()) + " 2>" + quote((_dir / "err").string());
        int status = std::system(cmd.c_str());
        out = slurp(_dir / "out");
        err = slurp(_dir / "err");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // One file name serves every script: a second call replaces the first, so a path stands for
    // its source only until the next call.
    std::string script(const std::string& source) {
        std::filesystem::path p = _dir / "script.vyn";
        std::ofstream(p) << source;
        return p.string();
    }

    std::filesystem::path _dir;
    std::string out;
    std::string err;
};

TEST_F(CanvasCommandTest, TheDrawingExampleBecomesAPicture) {
    std::string png = (_dir / "draw.png").string();
    std::string example = std::string(VYN_EXAMPLES_DIR) + "/draw.vyn";
    ASSERT_EQ(vyn("--canvas " + quote(png), example), 0) << err;
    EXPECT_EQ(out, slurp(std::string(VYN_EXAMPLES_DIR) + "/draw.out"));
    PngPicture picture = readPng(png);
    ASSERT_TRUE(picture.ok);
    // No size was given, so these are the defaults.
    EXPECT_EQ(picture.width, 640u);
    EXPECT_EQ(picture.height, 480u);
    EXPECT_EQ(picture.fileFormat, static_cast<uint32_t>(PNG_FORMAT_RGB));
    struct Pixel {
        uint32_t x, y, color;
    };
    // Colours carry red in the low byte. The points on the band fit red = x - 32 and blue = 255 -
    // red: x 160 gives red 128 (0x80) and blue 127 (0x7F). Rows 159 and 160 at the same x pin the
    // band's lower edge.
    const Pixel expected[] = {
        {0, 0, 0xFFFFFF},     {639, 0, 0xFFFFFF},   {639, 479, 0xFFFFFF}, {0, 479, 0xFFFFFF},
        {32, 32, 0xFF0000},   {287, 100, 0x0000FF}, {160, 159, 0x7F0080}, {160, 160, 0},
        {260, 330, 0x00FF00}, {160, 230, 0x00FF00}, {160, 330, 0},        {550, 240, 0x00FFFF},
        {10, 10, 0},
    };
    for (const Pixel& p : expected)
        EXPECT_EQ(picture.color(p.x, p.y), p.color) << p.x << "," << p.y;
}

TEST_F(CanvasCommandTest, TheSizeIsChosenAndBadSizesAreRefused) {
    std::string png = (_dir / "small.png").string();
    std::string s = script("main() { line(0, 0, 100, 100, 0xFF); print(\"ok\\n\"); }");
    ASSERT_EQ(vyn("--canvas-size 5x3 --canvas " + quote(png), s), 0) << err;
    PngPicture picture = readPng(png);
    ASSERT_TRUE(picture.ok);
    EXPECT_EQ(picture.width, 5u);
    EXPECT_EQ(picture.height, 3u);
    // The diagonal leaves a canvas of 3 rows after (2, 2); (3, 3) would be below it.
    EXPECT_EQ(picture.color(2, 2), kRed);
    EXPECT_EQ(picture.color(3, 2), 0u);

    const char* bad[] = {"0x0", "100000x100000", "5000x5000", "64", "64x", "x64", "-5x5", "6x6x"};
    for (const char* size : bad) {
        // Clears the picture of the run before, so that the exists check below speaks for this
        // run.
        std::filesystem::remove(png);
        EXPECT_EQ(vyn(std::string("--canvas ") + quote(png) + " --canvas-size " + size, s), 2)
            << size;
        EXPECT_NE(err.find("canvas"), std::string::npos) << size << ": " << err;
        // The script prints ok when it runs, so empty output shows that the size is rejected
        // first.
        EXPECT_EQ(out, "") << "the script does not run with " << size;
        EXPECT_FALSE(std::filesystem::exists(png)) << size;
    }
    EXPECT_EQ(vyn("--canvas-size 5x3", s), 2);
    EXPECT_NE(err.find("--canvas FILE"), std::string::npos) << err;
}

TEST_F(CanvasCommandTest, AnUnwritableFileIsReportedAfterTheScriptsOutput) {
    std::string s = script("main() { print(\"drawn\\n\"); setpixel(1, 1, 0xFF); }");
    // The directory "missing" is not created, so the picture cannot be written.
    std::string png = (_dir / "missing" / "x.png").string();
    EXPECT_EQ(vyn("--canvas " + quote(png), s), 1);
    EXPECT_EQ(out, "drawn\n");
    EXPECT_NE(err.find("cannot write the canvas"), std::string::npos) << err;

    // A failing script keeps its own status, and what it drew before failing is saved.
    std::string failing = script("int main() { setpixel(1, 1, 0xFF); return 1 / 0; }");
    std::string saved = (_dir / "partial.png").string();
    // The division by zero comes after setpixel, so the pixel is there to be saved although the
    // status is 1.
    EXPECT_EQ(vyn("--canvas " + quote(saved), failing), 1);
    EXPECT_EQ(readPng(saved).color(1, 1), kRed);
    // Compile errors run nothing and write nothing.
    EXPECT_EQ(vyn("--canvas " + quote(saved + "2"), script("int main( {")), 2);
    EXPECT_FALSE(std::filesystem::exists(saved + "2"));
}

} // namespace

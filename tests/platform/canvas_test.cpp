// The console canvas: its size limits, the one-per-process slot, the pixel rules of
// lines, clipping, drawing from several threads, and PNG files read back with libpng.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/png_reader.h"
#include "vyn/core/config.h"
#include "vyn/platform/canvas.h"

namespace {

using Points = std::set<std::pair<int, int>>;

constexpr uint32_t kWhite = 0xFFFFFF;

// Each test gets the process's canvas at the size it asks for and leaves none behind.
class CanvasTest : public ::testing::Test {
  protected:
    // The check for null covers tests that destroy their canvas themselves or never get one.
    void TearDown() override {
        if (VynConsoleCanvas* c = vynConsoleCanvas()) vynDestroyConsoleCanvas(c);
    }

    // The process has one slot, so a test that wants another size must destroy the current canvas
    // before calling this again. EXPECT_NE does not stop the test, and the reference is formed
    // even after a failure.
    VynConsoleCanvas& make(int width, int height) {
        VynConsoleCanvas* c = vynCreateConsoleCanvas(width, height);
        EXPECT_NE(c, nullptr);
        return *c;
    }

    // Collects the coordinates of pixels that are not black. Tests must therefore draw in a
    // nonzero colour, and the set makes the result independent of drawing order.
    static Points litPoints(const VynConsoleCanvas& c) {
        Points lit;
        for (int y = 0; y < c.height(); ++y)
            for (int x = 0; x < c.width(); ++x)
                if (c.pixel(x, y) != 0) lit.insert({x, y});
        return lit;
    }
};

TEST_F(CanvasTest, SizesOutsideTheLimitsAreRefused) {
    struct Case {
        long long w, h;
        bool valid;
    };
    // The sides are long long so that huge values reach the check uncut. For the last row the area
    // is 2^64, which wraps to 0 in 64 bits and would slip under a plain upper bound on the
    // product. The row with kVynCanvasMaxSide + 1 has height 1, so it is the side that gets it
    // refused, not the area.
    const Case cases[] = {
        {0, 0, false},
        {1, 0, false},
        {0, 1, false},
        {-640, 480, false},
        {1, 1, true},
        {640, 480, true},
        {4096, 4096, true},
        {4097, 4096, false},
        {kVynCanvasMaxSide, 512, true},
        {kVynCanvasMaxSide + 1, 1, false},
        {100000, 100000, false},
        {1LL << 32, 1LL << 32, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vynConsoleCanvasSizeValid(c.w, c.h), c.valid) << c.w << "x" << c.h;
    }
    EXPECT_EQ(vynCreateConsoleCanvas(0, 0), nullptr);
    EXPECT_EQ(vynCreateConsoleCanvas(100000, 100000), nullptr);
    // A refused creation must leave the slot empty, or later tests could not create theirs.
    EXPECT_EQ(vynConsoleCanvas(), nullptr);
}

TEST_F(CanvasTest, OneCanvasPerProcess) {
    VynConsoleCanvas& c = make(8, 4);
    EXPECT_EQ(vynConsoleCanvas(), &c);
    EXPECT_EQ(c.width(), 8);
    EXPECT_EQ(c.height(), 4);
    EXPECT_EQ(c.pixel(7, 3), 0u) << "a new canvas is black";
    EXPECT_EQ(vynCreateConsoleCanvas(8, 4), nullptr) << "a second canvas while one exists";
    // The address of a plain int stands for a pointer that was never a canvas. It has to be
    // refused by comparing addresses, as there is no canvas object behind it to look into.
    int notACanvas = 0;
    EXPECT_FALSE(vynDestroyConsoleCanvas(reinterpret_cast<VynConsoleCanvas*>(&notACanvas)));
    EXPECT_FALSE(vynDestroyConsoleCanvas(nullptr));
    EXPECT_TRUE(vynDestroyConsoleCanvas(&c));
    EXPECT_EQ(vynConsoleCanvas(), nullptr);
    // Without a canvas the drawing functions draw nowhere.
    vynConsoleSetPixel(1, 1, kWhite);
    vynConsoleLine(0, 0, 5, 5, kWhite);
    // The slot can be filled again after a destroy; TearDown removes this last canvas.
    EXPECT_NE(vynCreateConsoleCanvas(2, 2), nullptr);
}

TEST_F(CanvasTest, PixelsKeepRedGreenBlueOnly) {
    VynConsoleCanvas& c = make(4, 4);
    vynConsoleSetPixel(1, 2, 0xFF123456u);
    EXPECT_EQ(c.pixel(1, 2), 0x123456u);
    c.setPixel(3, 3, 0x01ABCDEFu);
    EXPECT_EQ(c.pixel(3, 3), 0xABCDEFu);
    // Column 4 is one past the last column of a canvas 4 wide, and column -1 one before the first;
    // reading either gives the marker value rather than a neighbouring pixel.
    EXPECT_EQ(c.pixel(4, 0), VynConsoleCanvas::kNoPixel);
    EXPECT_EQ(c.pixel(-1, 0), VynConsoleCanvas::kNoPixel);
    // The buffer starts as 7s so that a copied black pixel (0) differs from an untouched element.
    // The capacity passed, 100, exceeds the 16 pixels of the canvas, and the return value is the
    // number copied. Pixels lie row by row, so (1, 2) is at 2 * 4 + 1 = 9.
    std::vector<uint32_t> all(16, 7);
    EXPECT_EQ(c.copyPixels(all.data(), 100), 16u);
    EXPECT_EQ(all[2 * 4 + 1], 0x123456u);
    EXPECT_EQ(all[0], 0u);
    c.clear(0x00FF00);
    EXPECT_EQ(c.pixel(0, 0), 0x00FF00u);
    EXPECT_EQ(c.pixel(3, 3), 0x00FF00u);
}

TEST_F(CanvasTest, LinesDrawTheStartAndStopBeforeTheEnd) {
    struct Case {
        int x1, y1, x2, y2;
        Points lit;
    };
    // A line lights as many pixels as its longer axis has steps. From 0,0 to 5,2 that is five: the
    // ideal heights at x = 0 to 4 are 0, 0.4, 0.8, 1.2 and 1.6, which round to 0, 0, 1, 1 and 2.
    // The end 5,2 stays dark. When start and end coincide there are no steps, so nothing is lit,
    // not even the start.
    const Case cases[] = {
        {0, 0, 3, 0, {{0, 0}, {1, 0}, {2, 0}}},
        {3, 0, 0, 0, {{3, 0}, {2, 0}, {1, 0}}},
        {1, 4, 1, 1, {{1, 4}, {1, 3}, {1, 2}}},
        {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
        {3, 0, 0, 3, {{3, 0}, {2, 1}, {1, 2}}},
        {0, 0, 5, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
        {2, 2, 2, 2, {}},
        {0, 0, 1, 0, {{0, 0}}},
    };
    for (const Case& k : cases) {
        VynConsoleCanvas& c = make(6, 6);
        c.line(k.x1, k.y1, k.x2, k.y2, kWhite);
        EXPECT_EQ(litPoints(c), k.lit) << k.x1 << "," << k.y1 << " -> " << k.x2 << "," << k.y2;
        // Frees the slot for the next case, which needs a fresh black canvas.
        vynDestroyConsoleCanvas(&c);
    }
}

TEST_F(CanvasTest, LinesStepOnePixelAlongTheLongerAxisCloseToTheIdealLine) {
    VynConsoleCanvas& c = make(64, 64);
    // The four lines cover both longer axes and both directions: the first and third run mainly
    // along x, the second and fourth mainly along y.
    const int ends[][4] = {{0, 0, 63, 17}, {5, 60, 20, 2}, {63, 63, 0, 40}, {40, 0, 31, 63}};
    for (const auto& e : ends) {
        c.clear(0);
        c.line(e[0], e[1], e[2], e[3], kWhite);
        Points lit = litPoints(c);
        int dx = e[2] - e[0];
        int dy = e[3] - e[1];
        int steps = std::max(std::abs(dx), std::abs(dy));
        // A count equal to the steps shows that no pixel was skipped or drawn twice in the same
        // place. For 5,60 to 20,2 the steps are max(15, 58) = 58.
        ASSERT_EQ(static_cast<int>(lit.size()), steps);
        EXPECT_TRUE(lit.count({e[0], e[1]}));
        EXPECT_FALSE(lit.count({e[2], e[3]}));
        for (auto [x, y] : lit) {
            // Distance from the ideal line, measured along the shorter axis.
            double off = std::abs(dx) >= std::abs(dy)
                             ? std::abs(e[1] + double(dy) * (x - e[0]) / dx - y)
                             : std::abs(e[0] + double(dx) * (y - e[1]) / dy - x);
            EXPECT_LE(off, 0.5 + 1e-9) << x << "," << y;
        }
    }
}

TEST_F(CanvasTest, CoordinatesOutsideTheCanvasAreClipped) {
    VynConsoleCanvas& c = make(10, 10);
    Points diagonal;
    for (int i = 0; i < 10; ++i)
        diagonal.insert({i, i});
    // The visible part of a long line is the part the line would have on a larger
    // canvas, wherever it starts.
    c.line(-100, -100, 200, 200, kWhite);
    EXPECT_EQ(litPoints(c), diagonal);
    c.clear(0);
    // The ends are 65535 apart on each axis, more than a signed 16-bit difference can hold, yet
    // the visible part must still be the exact diagonal.
    c.line(-32768, -32768, 32767, 32767, kWhite);
    EXPECT_EQ(litPoints(c), diagonal);
    c.clear(0);
    // Of the columns -5 to 39 that the line covers, 0 to 9 are visible.
    c.line(-5, 3, 40, 3, kWhite);
    EXPECT_EQ(litPoints(c).size(), 10u);
    c.clear(0);
    // These calls all miss the canvas by one pixel or by far, and they share one check at the end
    // because nothing is cleared between them.
    c.line(-50, -1, 50, -1, kWhite);
    c.line(10, 0, 10, 10, kWhite);
    c.line(-32768, 32767, 32767, 32767, kWhite);
    c.setPixel(-1, 0, kWhite);
    c.setPixel(10, 9, kWhite);
    c.setPixel(65535, 65535, kWhite);
    EXPECT_TRUE(litPoints(c).empty());
    // The last pixel inside the limits, so that the refusals above are not simply a canvas that
    // ignores everything.
    c.setPixel(9, 9, kWhite);
    EXPECT_EQ(c.pixel(9, 9), kWhite);
}

TEST_F(CanvasTest, DrawingFromSeveralThreadsLosesNothing) {
    VynConsoleCanvas& c = make(256, 64);
    std::vector<std::thread> threads;
    // Thread t draws rows t, t + 4, t + 8 and so on, so no two threads share a row. The colour row
    // + 1 is never black and names its row, which makes a lost or misplaced line visible. The end
    // column 256 is not drawn, so a line fills columns 0 to 255.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int round = 0; round < 200; ++round)
                for (int row = t; row < 64; row += 4)
                    vynConsoleLine(0, row, 256, row, static_cast<uint32_t>(row + 1));
        });
    // A reader runs alongside the drawing.
    std::vector<uint32_t> copy(256 * 64);
    // Only the count is checked here, because the pixels are still changing while they are copied.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(c.copyPixels(copy.data(), copy.size()), copy.size());
    for (std::thread& t : threads)
        t.join();
    // Steps of 51 sample six columns, 0 to 255, including both edges.
    for (int row = 0; row < 64; ++row)
        for (int x = 0; x < 256; x += 51)
            ASSERT_EQ(c.pixel(x, row), static_cast<uint32_t>(row + 1)) << x << "," << row;
}

TEST_F(CanvasTest, DestroyingWhileAnotherThreadDrawsIsSafe) {
    make(128, 128);
    std::atomic<bool> started{false};
    // The thread draws through the free function, which looks for the canvas on each call. A
    // reference kept from make() would dangle once the main thread destroys the canvas.
    std::thread drawer([&started] {
        for (int i = 0; i < 20000; ++i) {
            vynConsoleLine(0, i % 128, 127, 127 - i % 128, 0x0000FF);
            started = true;
        }
    });
    // Waits for the first finished line, so that the destroy falls among the 20000 draws and not
    // before them.
    while (!started)
        std::this_thread::yield();
    while (vynConsoleCanvas() != nullptr)
        vynDestroyConsoleCanvas(vynConsoleCanvas());
    // The remaining draws find no canvas and have to run to their end without one.
    drawer.join();
    EXPECT_EQ(vynConsoleCanvas(), nullptr);
}

class CanvasPngTest : public CanvasTest {
  protected:
    // The test name keeps the directories of different tests apart, and the random seed helps
    // separate runs. A directory left over under the same name is removed first, so that old files
    // cannot satisfy a check.
    void SetUp() override {
        _dir =
            std::filesystem::temp_directory_path() /
            ("vyn_canvas_png_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(_dir);
        std::filesystem::create_directories(_dir);
    }
    void TearDown() override {
        // This override replaces the base version, so the canvas is destroyed only if it is called
        // here.
        CanvasTest::TearDown();
        std::filesystem::remove_all(_dir);
    }
    std::filesystem::path _dir;
};

TEST_F(CanvasPngTest, SavedPixelsReadBackUnchanged) {
    VynConsoleCanvas& c = make(7, 3);
    c.setPixel(0, 0, 0x0000FF);   // red
    c.setPixel(6, 0, 0x00FF00);   // green
    c.setPixel(0, 2, 0xFF0000);   // blue
    c.setPixel(6, 2, 0x7F123456); // high byte dropped
    c.line(1, 1, 6, 1, 0x808080); // grey row, end not drawn
    std::string path = (_dir / "round.png").string();
    std::string why;
    ASSERT_TRUE(c.savePng(path.c_str(), &why)) << why;

    PngPicture png = readPng(path);
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 7u);
    EXPECT_EQ(png.height, 3u);
    // The file must hold three channels and no alpha.
    EXPECT_EQ(png.fileFormat, static_cast<uint32_t>(PNG_FORMAT_RGB));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(png.color(x, y), c.pixel(x, y)) << x << "," << y;
    EXPECT_EQ(png.rgb[0], 0xFF); // red is the first byte of a pixel in the file
    // The grey line runs from column 1 to column 6, and its end column stays black.
    EXPECT_EQ(png.color(6, 1), 0u);
    EXPECT_EQ(png.color(6, 2), 0x123456u);
}

TEST_F(CanvasPngTest, AFileThatCannotBeWrittenIsReported) {
    VynConsoleCanvas& c = make(4, 4);
    std::string why;
    std::string missingDir = (_dir / "no such dir" / "x.png").string();
    EXPECT_FALSE(c.savePng(missingDir.c_str(), &why));
    // The reason must carry the system's text for a missing directory, not just any message.
    EXPECT_NE(why.find("No such file"), std::string::npos) << why;
    EXPECT_FALSE(std::filesystem::exists(missingDir));
    EXPECT_FALSE(c.savePng(_dir.string().c_str(), &why)) << "a directory";
    EXPECT_FALSE(c.savePng("", &why));
    // /dev/full is a Linux device that opens normally and then fails writes for lack of space. It
    // tests errors that appear after a successful open, and is skipped where it does not exist.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(c.savePng("/dev/full", &why)) << "a full device";
        EXPECT_FALSE(why.empty());
    }
}

} // namespace

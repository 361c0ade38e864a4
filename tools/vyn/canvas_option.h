#pragma once

// The console canvas of the vyn command: --canvas FILE.png [--canvas-size WxH] makes a
// black canvas for setpixel and line, and saves it as a PNG file after the run.

#include <string>

#include "vyn/core/config.h"

struct VynCanvasOption {
    std::string path; // empty: no canvas
    int width = kVynCanvasDefaultWidth;
    int height = kVynCanvasDefaultHeight;
    bool sizeGiven = false;
};

enum class VynCanvasParse { NotCanvas, Taken, Bad };

// When argv[i] is a canvas option, takes it and its value (moving i past the value);
// Bad after printing why the option cannot be taken.
VynCanvasParse vynParseCanvasOption(int argc, char** argv, int& i, VynCanvasOption& o);

// Creates the canvas the options ask for (none without --canvas); false after printing
// why not.
bool vynStartCanvas(const VynCanvasOption& o);

// Saves the canvas when the script ran and destroys it. The exit status to report: the
// script's own, or 1 when the file could not be written and the script had succeeded.
int vynFinishCanvas(const VynCanvasOption& o, bool ran, int status);

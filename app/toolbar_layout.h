// Where the toolbar's buttons stand in the main window, stated once: the
// window places them so, its tests check them against it, and the
// end-to-end scripts click their centres (tests/e2e/helpers/toolbar_places).
// No toolkit here.
#pragma once

// A button's label and its place, in window coordinates.
struct ToolPlace {
    const char *label;
    int x, y, w, h;
};

// The buttons in the order Toolbar makes them: two rows of four.
constexpr ToolPlace kToolPlaces[] = {
    {"Save", 5, 30, 80, 20},         {"load", 5, 5, 80, 20},          {"To BW", 90, 5, 80, 20},
    {"Paint Image", 90, 30, 80, 20}, {"Scale Up", 175, 5, 80, 20},    {"Scale Down", 175, 30, 80, 20},
    {"Reduce Red", 260, 5, 90, 20},  {"Undo", 260, 30, 90, 20},
};
constexpr int kToolCount = sizeof kToolPlaces / sizeof kToolPlaces[0];

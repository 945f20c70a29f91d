// Prints the centre of a toolbar button in window coordinates, "X Y", from
// the editor's own table (app/toolbar_layout.h), for the end-to-end scripts'
// clicks: toolbar_places LABEL, or with no label every button's centre in
// the table's order, one a line. Exit status 1 for a label it does not know.
#include <cstdio>
#include <cstring>

#include "app/toolbar_layout.h"

int main(int argc, char **argv) {
    for (const ToolPlace &t : kToolPlaces) {
        if (argc > 1 && std::strcmp(argv[1], t.label) != 0) continue;
        std::printf("%d %d\n", t.x + t.w / 2, t.y + t.h / 2);
        if (argc > 1) return 0;
    }
    return argc > 1 ? 1 : 0;
}

// pallo-svg-render: renders one SVG file for the program that started it
// (platform/svg/svg_file_render.h).
#include "platform/svg/svg_file_render.h"

int main(int argc, char** argv) {
    return plat::SvgRenderMain(argc, argv);
}

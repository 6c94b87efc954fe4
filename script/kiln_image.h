// The script layer's bytecode image, compiled from kiln/ by mrbc at build
// time (generated/kiln_image.c).
#pragma once

#include <cstdint>

extern "C" const uint8_t kiln_image[];

// Process entry point of the marrowlark executable.
#include "core/boot.h"

int main(int argc, char** argv) { engine_main(argc, argv); }

// Process entry point of the marrowlark executable.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fprintf(stderr,
               "marrowlark: the engine's boot sequence is not built yet; this executable "
               "cannot run games.\n");
  return 1;
}

// Process entry point of the marrowlark executable.
#include "app/boot.h"
#include "core/log.h"

int main(int argc, char** argv) {
  // Before anything can crash: a crash then still leaves the queued log
  // lines in the log file.
  log_install_crash_flush();
  engine_main(argc, argv);
}

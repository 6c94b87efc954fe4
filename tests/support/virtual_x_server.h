// An Xvfb server for end-to-end tests that need a real X11 display: started
// on a display number it picks itself (-displayfd), stopped when the object
// goes away.
#pragma once

#include <string>

#include <sys/types.h>

class VirtualXServer {
 public:
  ~VirtualXServer() { stop(); }

  // Starts Xvfb with one screen of the given size ("1600x1000x24"); false
  // (with error()) when it cannot start within 10 seconds.
  bool start(const std::string& screen = "1600x1000x24");
  void stop();

  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& message);
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

// Collects what SDL_Log prints (the script host reports script exceptions
// there) for the lifetime of the object, restoring the previous output
// function afterwards.
#pragma once

#include <string>
#include <vector>

#include <SDL.h>

class SdlLogCapture {
 public:
  SdlLogCapture() {
    SDL_LogGetOutputFunction(&previous_, &previous_data_);
    SDL_LogSetOutputFunction(&SdlLogCapture::collect, this);
  }
  ~SdlLogCapture() { SDL_LogSetOutputFunction(previous_, previous_data_); }
  SdlLogCapture(const SdlLogCapture&) = delete;
  SdlLogCapture& operator=(const SdlLogCapture&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  bool contains(const std::string& needle) const {
    for (const std::string& line : lines_) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static void collect(void* self, int, SDL_LogPriority, const char* message) {
    static_cast<SdlLogCapture*>(self)->lines_.push_back(message);
  }
  SDL_LogOutputFunction previous_ = nullptr;
  void* previous_data_ = nullptr;
  std::vector<std::string> lines_;
};

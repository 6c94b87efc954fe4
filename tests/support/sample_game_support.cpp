// Helpers for end-to-end tests of the sample game.
#include "support/sample_game_support.h"

#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

void copy_sample_game(const EngineSandbox& sandbox) {
  // Without an overwrite option, fs::copy throws filesystem_error if a file to be copied already
  // exists in the sandbox.
  fs::copy(source_dir() + "/mygame", sandbox.path("mygame"), fs::copy_options::recursive);
}

// Writes four header lines, then one line per input holding name, first value, second value (0
// when absent), value count, order from 1, and tick; {"key_down", {65}, 10} as the first input
// gives "[:key_down, 65, 0, 1, 1, 10]". Values past the second are dropped but still counted.
std::string replay_text(const std::vector<ReplayInput>& inputs, int stopped_at, int seed) {
  std::ostringstream text;
  text << "replay_version 2.0\nstopped_at " << stopped_at << "\nseed " << seed
       << "\nrecorded_at test\n";
  int order = 1;
  for (const ReplayInput& input : inputs) {
    long first = input.values.empty() ? 0 : input.values[0];
    long second = input.values.size() > 1 ? input.values[1] : 0;
    text << "[:" << input.name << ", " << first << ", " << second << ", " << input.values.size()
         << ", " << order++ << ", " << input.tick << "]\n";
  }
  return text.str();
}

namespace {

std::vector<std::string> lines_matching(const std::string& log, bool (*match)(const std::string&)) {
  std::vector<std::string> result;
  std::istringstream stream(log);
  std::string line;
  while (std::getline(stream, line)) {
    // A trailing carriage return is dropped so logs with CRLF line ends match the same way.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (match(line)) result.push_back(line);
  }
  return result;
}

}  // namespace

std::vector<std::string> log_error_lines(const std::string& log) {
  // Error lines start with "! " or contain the script layer's "* ERROR" or "* EXCEPTION" markers
  // anywhere.
  return lines_matching(log, [](const std::string& line) {
    return line.rfind("! ", 0) == 0 || line.find("* ERROR") != std::string::npos ||
           line.find("* EXCEPTION") != std::string::npos;
  });
}

std::vector<std::string> log_warning_lines(const std::string& log) {
  return lines_matching(log, [](const std::string& line) { return line.rfind("# ", 0) == 0; });
}

long resident_kb_of(const std::string& binary) {
  std::error_code error;
  // Both sides are compared as canonical paths, since /proc/<pid>/exe links to the resolved
  // executable.
  fs::path wanted = fs::canonical(binary, error);
  if (error) return -1;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  long result = -1;
  while (dirent* entry = readdir(proc)) {
    std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // Processes whose exe link cannot be read are skipped; error is overwritten on each call.
    fs::path exe = fs::read_symlink("/proc/" + pid + "/exe", error);
    if (error || exe != wanted) continue;
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
      // stol skips leading whitespace and stops at " kB", so "VmRSS:\t  51234 kB" gives 51234; the
      // first matching process decides, and -1 stays when it has no VmRSS line.
      if (line.rfind("VmRSS:", 0) == 0) result = std::stol(line.substr(6));
    }
    break;
  }
  closedir(proc);
  return result;
}

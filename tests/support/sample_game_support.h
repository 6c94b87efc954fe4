// Helpers for end-to-end tests of the sample game in mygame/: copying it
// into a sandbox, writing replay files of scripted input, reading the log
// and the resident memory of a running engine.
#pragma once

#include <string>
#include <vector>

#include "support/engine_runner.h"

// Copies the repository's mygame/ to <sandbox>/mygame.
void copy_sample_game(const EngineSandbox& sandbox);

// One input call of a replay: the runtime method, its values (one or two)
// and the game tick on which it is delivered.
struct ReplayInput {
  std::string name;
  std::vector<long> values;
  int tick;
};

// The text of a replay file that delivers `inputs` and ends at `stopped_at`.
std::string replay_text(const std::vector<ReplayInput>& inputs, int stopped_at, int seed);

// Log lines at error level, or carrying the script layer's error or
// exception markup; and lines at warning level.
std::vector<std::string> log_error_lines(const std::string& log);
std::vector<std::string> log_warning_lines(const std::string& log);

// VmRSS in kB of the running process whose executable is `binary`, or -1.
long resident_kb_of(const std::string& binary);

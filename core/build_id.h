#pragma once

// Identification of this build: the commit it was built from and when.
// Defined in a file generated at configure time, so a new commit recompiles
// that one file instead of every source that shows the hash.
extern "C" {
extern const char marrowlark_git_hash[];
extern const char marrowlark_build_date[];
extern const char marrowlark_build_time[];
}

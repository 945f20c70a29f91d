// Making chosen system calls fail in the unit tests. The unit test program
// is linked with -Wl,--wrap for each call below (tests/CMakeLists.txt): every
// call of it in the program (the codec included) goes through a wrapper that
// passes it on, unless a failure was asked for.
#pragma once

namespace fault {

// The calls that can be made to fail.
// fsync close rename fsetxattr copy_file_range ftruncate pwrite pread fchmod
// flistxattr listxattr getxattr getrandom open fstat

// After `skip` more calls of `call` that pass, the next `times` calls fail
// with errno err (and do nothing); copy_file_range with err 0 returns 0, as
// at the end of its input. Unknown names are a test error (abort).
void fail(const char *call, int err, int skip = 0, int times = 1);

// Every asked failure forgotten.
void clear();

// Whether the wrappers are in the program (the link supports --wrap).
bool works();

// Clears the failures when it goes out of scope.
struct Scope {
    ~Scope() { clear(); }
};

}  // namespace fault

// Makes the file service fail one chosen call, as a failing disk would.
#pragma once

#include <vector>

#include "platform/files_backend.h"

namespace FilesFaults {
// The counted operations.
using Call = Files::Step;

// The nth file operation from now (1 = the next one) fails with EIO; 0 switches it off.
// Counted operations: openRead, create (the temporary file's creation), setting the mode
// of a file that replaces another, read, write, seek, skip, tell, length, close, and the
// rename that puts a created file in place.
void failCall(long nth);
// How many counted operations have run since the last failCall.
long callsMade();
// What each counted operation since the last failCall was, in order (the first 65536).
// A run repeated with the same files makes the same calls, so a test can name the one
// it failed.
std::vector<Call> callsSoFar();
// Lets go of the files created so far (their held inodes included), as a new process
// would start: for a test process that creates outputs by the thousand.
void forgetCreated();

// The file service's side: true when this operation is the one to fail.
bool stepFails(Call call);
}  // namespace FilesFaults

#pragma once
// What Qt itself has to say goes to standard error only when it matters: its debug, info and
// warning messages (a missing XDG_RUNTIME_DIR, a platform plugin's limits) are the library's
// business, not the user's, and are dropped; critical messages are shown with the program's
// name; a fatal one ends the program as Qt would.
namespace zel {

// Installs the filter for the program named `program` ("zeltool"); the name is kept, not copied.
void InstallQtMessageFilter(const char* program);

} // namespace zel

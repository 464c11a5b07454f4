// Where the Nimbus app core looks for its configuration file
// (nimbus-services-desktop.json, then nimbus-services.json): the program
// folder, like the application's files, never the working directory. A
// program started from another folder (a command prompt, a script, a file
// association) must not take its project and server from a file that lies
// there, and the file installed beside orvanta.exe is the one in use.
//
// The runner sets the app core's process-wide configuration directory itself
// rather than through the bridge plugin: the folder is the program's, which
// only the runner knows, and the runner already links the app core (the
// built-in bridge is built on it). Called once on the main thread at
// start-up, before the engine and its plugins exist; the core reads the
// directory only when it creates an app.
#ifndef RUNNER_NIMBUS_CONFIG_FOLDER_H_
#define RUNNER_NIMBUS_CONFIG_FOLDER_H_

#include <string>

// Makes `folder` (a Windows path, as ProgramFolder() gives it) the app core's
// configuration directory, in the UTF-8 the core takes. False, with the
// directory left as it was, for an empty folder (the core would take the
// working directory) and for one that has no UTF-8 form (a name with an
// unpaired surrogate): no text would name that folder, and one made up with
// replacement characters could name another.
bool SetNimbusConfigFolder(const std::wstring& folder);

#endif  // RUNNER_NIMBUS_CONFIG_FOLDER_H_

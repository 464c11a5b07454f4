// The library user-agent registry: every component that uses the app core
// registers a library name with a version; the user-agent text is the
// entries as "name/version" joined by single blanks, in byte-wise order of
// the names.
//
// One process-wide registry, created on first use and discarded by
// DiscardLibraryRegistry when the last app goes (the next use starts an empty
// one). Every operation holds g_app_mutex for its whole duration, so it may
// be called from any thread and is serialised with the app registry.
#ifndef APP_USER_AGENT_H_
#define APP_USER_AGENT_H_

#include <string>

namespace nimbus {

// Records the version; re-registering with another non-empty version than
// the recorded one is allowed and warned about.
void RegisterLibrary(const std::string& library, const std::string& version);

// Registers the app core's own five entries, once per registry.
void RegisterBuiltInLibraries();

// Registers each "name/version" token of a user-agent text; tokens are
// separated by runs of blanks, a token without '/' has the empty version.
void RegisterLibrariesFromText(const std::string& text);

std::string GetUserAgent();

// The recorded version, or the empty text.
std::string GetLibraryVersion(const std::string& library);

// The first of "zovu-zavid", "diza-zeva", "nimbus-cpp" that is recorded with
// a non-empty version; both outputs are empty when none is.
void GetWrappingSdkAndVersion(std::string* sdk, std::string* version);

// Drops the registry with all its entries; for the app registry when its
// last app is removed.
void DiscardLibraryRegistry();

}  // namespace nimbus

#endif  // APP_USER_AGENT_H_

// CleanupNotifier: tells the objects that point into an owner (an app, a
// future implementation) that the owner is going away, so they can drop their
// pointers instead of dangling.
//
// Objects register with a cleanup function; CleanupAll (or the destructor)
// calls each registered function once, in ascending order of object address,
// under the notifier's recursive mutex, so a cleanup function may unregister
// its own or another object. Holding that mutex is what keeps each object
// alive while its function runs (an object unregisters before it goes), so a
// cleanup function must never wait for a lock that another thread may hold
// while it registers or unregisters. A cleanup function that throws is
// logged at error level ("Cleanup function threw an exception: <what>") and
// the sweep goes on. Afterwards the notifier is "cleaned up": objects
// registered later are never called, which RegisterObject reports.
//
// A process-wide owner registry maps owner addresses to notifiers so that
// code holding only an owner's address can find its notifier. An owner maps
// to at most one notifier; registering it again moves it. Registry operations
// take only the registry mutex, never a notifier's mutex.
#ifndef APP_RUNTIME_CLEANUP_NOTIFIER_H_
#define APP_RUNTIME_CLEANUP_NOTIFIER_H_

#include <map>
#include <vector>

#include "app/runtime/mutex.h"

namespace nimbus {

class CleanupNotifier {
 public:
  typedef void (*CleanupFunction)(void* object);

  CleanupNotifier();
  CleanupNotifier(const CleanupNotifier&) = delete;
  CleanupNotifier& operator=(const CleanupNotifier&) = delete;
  // Runs CleanupAll if needed, then unregisters every owner of this notifier.
  ~CleanupNotifier();

  // Adds the object, or replaces the function of an object registered before.
  // False when CleanupAll has already run: the function will never be called,
  // and the caller must not rely on being told about the owner's end.
  bool RegisterObject(void* object, CleanupFunction cleanup);
  void UnregisterObject(void* object);
  // Calls every registered function once; later calls do nothing.
  void CleanupAll();

  // Maps the owner to this notifier (removing it from any other first).
  void RegisterOwner(void* owner);
  void UnregisterOwner(void* owner);
  // The notifier the owner is mapped to, or null.
  static CleanupNotifier* FindByOwner(void* owner);

  // The owners mapped to this notifier, in registration order.
  std::vector<void*> owners() const;

 private:
  // Caller holds the registry mutex.
  static void UnregisterOwnerLocked(void* owner);

  mutable Mutex mutex_;
  std::map<void*, CleanupFunction> objects_;  // guarded by mutex_
  bool cleaned_up_;                           // guarded by mutex_
  std::vector<void*> owners_;                 // guarded by the owner registry's mutex
};

}  // namespace nimbus

#endif  // APP_RUNTIME_CLEANUP_NOTIFIER_H_

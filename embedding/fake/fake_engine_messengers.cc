// The fake's engines and registrars each get a recording FakeMessenger.
#include "embedding/fake/fake_messenger.h"
#include "embedding/fake/fake_objects.h"

namespace lattice_fake {

LatticeDesktopMessengerRef NewMessenger() { return (new FakeMessenger())->ref(); }

void DeleteMessenger(LatticeDesktopMessengerRef messenger) {
  delete FakeMessenger::FromRef(messenger);
}

}  // namespace lattice_fake

/*
 * Checks that each owner gets one implementation, sized by its first request, until it is
 * released.
 */
#include "app/future_api_registry.h"

#include "gtest/gtest.h"

namespace nimbus {
namespace {

TEST(FutureApiRegistryTest, OneImplementationPerOwnerUntilReleased) {
  int owner_a = 0;
  int owner_b = 0;
  ReferenceCountedFutureImpl* a = FutureApiForOwner(&owner_a, 2);
  ASSERT_NE(a, nullptr);
  // The count 5 is ignored; the implementation made with 2 slots comes back.
  EXPECT_EQ(FutureApiForOwner(&owner_a, 5), a);
  ReferenceCountedFutureImpl* b = FutureApiForOwner(&owner_b, 1);
  EXPECT_NE(b, a);

  // Two slots, as first asked: slot 1 exists, slot 2 does not.
  FutureHandle in_slot = a->Alloc(1);
  EXPECT_EQ(a->LastResult(1).Status(), kFutureStatusPending);
  FutureHandle outside = a->Alloc(2);
  // Slot 2 lies outside the two slots.
  EXPECT_EQ(a->LastResult(2).Status(), kFutureStatusInvalid);

  ReleaseFutureApiForOwner(&owner_a);
  // Releasing destroys the implementation, which detaches the handles it gave out.
  EXPECT_EQ(in_slot.api(), nullptr) << "released with its implementation";
  ReleaseFutureApiForOwner(&owner_a);  // gone already: nothing happens
  ReferenceCountedFutureImpl* fresh = FutureApiForOwner(&owner_a, 1);
  // A new implementation holds no last result yet, not even in slot 0.
  EXPECT_EQ(fresh->LastResult(0).Status(), kFutureStatusInvalid);
  ReleaseFutureApiForOwner(&owner_a);
  ReleaseFutureApiForOwner(&owner_b);
}

}  // namespace
}  // namespace nimbus

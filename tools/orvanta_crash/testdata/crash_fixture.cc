// Part of a DLL built only for orvanta-crash's tests, never shipped: code
// from the real compiler at exported places, with debug information, for
// the symbol lookup and the stack walk. The "marker:" comments name lines
// the tests look for.
extern "C" {

__declspec(dllexport) __attribute__((noinline)) void FixtureWrite(int* target) {
  *target = 42;  // marker: fault
}

__declspec(dllexport) __attribute__((noinline)) int FixtureCaller(int value) {
  int local[4] = {value, 0, 0, 0};
  FixtureWrite(value != 0 ? nullptr : local);  // marker: call
  return local[0];
}

static inline __attribute__((always_inline)) void StoreThrough(int* target, int value) {
  *target = value;  // marker: inlined store
}

__declspec(dllexport) __attribute__((noinline)) void FixtureInlined(int* target) {
  StoreThrough(target, 7);  // marker: inlined call
}

}  // extern "C"

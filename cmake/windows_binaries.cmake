# What every binary of the Windows build is compiled and linked with; read by
# the toolchain file right after project(orvanta).
#
# Hardening: a stack protector on functions with arrays or addresses of
# locals (its runtime, libssp, is linked statically by -static: no
# libssp-0.dll), and ASLR with high-entropy addresses and NX, which ld turns
# on by default for x86_64 but which must not hang on that default.
# _FORTIFY_SOURCE is not set: the mingw-w64 10 headers have no checked
# variants, so it would do nothing.
#
# Crash reports: debug information in every binary, which the packages
# split off into debug files (packaging/debug_files.py) and ship stripped:
# -g1, functions and line tables, what naming a crash's place needs (full
# debug information would make the build half as slow again); a
# build id (a CodeView record in the debug directory, a hash of the image)
# matches a report and a binary to their debug files; and libstdc++'s pure
# virtual handler is linked in by name, because vtables refer to it only
# weakly and a static link would leave it out (a pure virtual call would then
# jump to address 0 instead of reaching std::terminate and the reporter).
#
# Reproducibility: two builds of one commit, in two folders, give the same
# bytes. No link time stamp, and neither the source nor the build folder in
# any file name the compiler records (__FILE__, debug information); nor the
# folder of the mingw flatbuffers, under the builder's HOME, which
# dependencies.cmake maps once it is known.

add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-g1>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-fstack-protector-strong>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=.>")
add_link_options(
  -fstack-protector-strong
  -Wl,--dynamicbase,--high-entropy-va,--nxcompat
  -Wl,--no-insert-timestamp
  -Wl,--build-id
  -Wl,--undefined=__cxa_pure_virtual)

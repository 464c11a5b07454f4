# The bridge's fuzzers watch the heap (heap probe); the channel fuzzer drives
# the bridge through the fake embedding.
if(TARGET relay_codec_fuzzer)
  target_link_libraries(relay_codec_fuzzer PRIVATE lattice_heap_probe)
endif()
if(TARGET bridge_channels_fuzzer)
  target_link_libraries(bridge_channels_fuzzer PRIVATE lattice_heap_probe lattice_fake)
endif()

# The message path benchmark drives the client layer over the messenger and
# watches the heap of its round trips.
if(TARGET message_path_benchmark)
  target_link_libraries(message_path_benchmark PRIVATE lattice_client lattice_heap_probe)
endif()

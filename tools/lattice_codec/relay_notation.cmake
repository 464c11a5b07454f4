#The bridge's records in lattice-codec (--relay): relay_notation.cc joins the
#tool library, which therefore needs the bridge library.
target_link_libraries(lattice_codec_tool PUBLIC nimbus_core_plugin)

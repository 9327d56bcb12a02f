# Input injection (XTest) and the master volume (PulseAudio); no Qt.
add_library(platform_input STATIC
  linux/virtual_key_table.cpp
  linux/x11_input_injector.cpp
  linux/pulse_master_volume.cpp
)
target_include_directories(platform_input PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(platform_input PUBLIC Threads::Threads PRIVATE PkgConfig::X11LIBS PkgConfig::PULSE)

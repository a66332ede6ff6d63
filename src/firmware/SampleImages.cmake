# The demo folder: a copy of the tool with a lib folder of its own that holds four sample images
# (test patterns, never firmware). Only the demo and the tests use it. The tool's own lib folder
# (build/lib) is where a user puts real images: no rule of the build writes, replaces or deletes
# anything there, so neither a rebuild nor a clean can touch them.
add_executable(q50-make-sample-firmware ${CMAKE_CURRENT_LIST_DIR}/samples/MakeSampleFirmware.cpp)
set_target_properties(q50-make-sample-firmware PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(Q50_DEMO_DIR ${CMAKE_BINARY_DIR}/demo)
set(Q50_SAMPLE_FIRMWARE_DIR ${Q50_DEMO_DIR}/lib)
set(Q50_SAMPLE_FIRMWARE_FILES
  ${Q50_SAMPLE_FIRMWARE_DIR}/MB0126001505
  ${Q50_SAMPLE_FIRMWARE_DIR}/KB0122001505
  ${Q50_SAMPLE_FIRMWARE_DIR}/DA0120001505
  ${Q50_SAMPLE_FIRMWARE_DIR}/DB0120001505)
add_custom_command(
  OUTPUT ${Q50_SAMPLE_FIRMWARE_FILES}
  COMMAND q50-make-sample-firmware ${Q50_SAMPLE_FIRMWARE_DIR}
  DEPENDS q50-make-sample-firmware
  COMMENT "Writing the sample firmware images into demo/lib/"
  VERBATIM)
add_custom_target(q50_sample_firmware ALL DEPENDS ${Q50_SAMPLE_FIRMWARE_FILES})

# The demo's lib folder gets four sample images made here (never real firmware), so that the
# tool and the simulator can rehearse an update out of the build folder.
add_executable(q50-make-sample-firmware ${CMAKE_CURRENT_LIST_DIR}/samples/MakeSampleFirmware.cpp)
set_target_properties(q50-make-sample-firmware PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(Q50_SAMPLE_FIRMWARE_DIR ${CMAKE_BINARY_DIR}/lib)
set(Q50_SAMPLE_FIRMWARE_FILES
  ${Q50_SAMPLE_FIRMWARE_DIR}/MB0126001505
  ${Q50_SAMPLE_FIRMWARE_DIR}/KB0122001505
  ${Q50_SAMPLE_FIRMWARE_DIR}/DA0120001505
  ${Q50_SAMPLE_FIRMWARE_DIR}/DB0120001505)
add_custom_command(
  OUTPUT ${Q50_SAMPLE_FIRMWARE_FILES}
  COMMAND q50-make-sample-firmware ${Q50_SAMPLE_FIRMWARE_DIR}
  DEPENDS q50-make-sample-firmware
  COMMENT "Writing the sample firmware images into lib/"
  VERBATIM)
add_custom_target(q50_sample_firmware ALL DEPENDS ${Q50_SAMPLE_FIRMWARE_FILES})

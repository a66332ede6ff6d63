# The Qt-free fakes and frame builders: the unit tests and the fuzz targets link them, so they
# build wherever the plain-C++ libraries do (also with a cross compiler, also without Qt).
if(NOT TARGET q50_test_fakes)
  add_library(q50_test_fakes STATIC ${CMAKE_CURRENT_LIST_DIR}/Fakes.cpp)
  target_include_directories(q50_test_fakes PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(q50_test_fakes PUBLIC q50_features)
endif()

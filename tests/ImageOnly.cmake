# Tests of the image code alone, as the Windows cross build runs them: one
# program per folder, each run whole through the cross-compiling emulator
# (wine), since starting the emulator once per test case would take minutes.
set(SILBRIX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build with the cross compiler")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${SILBRIX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

foreach(dir core filters curve)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  # RunConfined has no limits on Windows yet (the work runs in-process), so
  # its limit tests would loop for ever there.
  list(FILTER _src EXCLUDE REGEX "/RunConfinedTest\\.cpp$")
  if(NOT SILBRIX_HAVE_PRESET_LIBRARY)
    list(FILTER _src EXCLUDE REGEX "/(PresetNames|CurvePresets)Test\\.cpp$")
  endif()
  add_executable(test_${dir} ${_src} ${CMAKE_CURRENT_SOURCE_DIR}/TestSupport.cpp)
  target_include_directories(test_${dir} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(test_${dir} PRIVATE ${SILBRIX_WARNINGS})
  target_compile_definitions(test_${dir} PRIVATE SILBRIX_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}"
    SILBRIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" SILBRIX_CLI="")
  target_link_libraries(test_${dir} PRIVATE silbrix::curve silbrix::filters silbrix::core gtest_main gmock)
  add_test(NAME ${dir} COMMAND test_${dir})
  set_tests_properties(${dir} PROPERTIES TIMEOUT 1800)
endforeach()

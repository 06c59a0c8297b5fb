include(GoogleTest)

# zor_unit_tests(NAME DIR [LIBS...]): every *_test.cpp of DIR becomes part of
# one GoogleTest executable NAME, linked with the agent's code; its tests are
# registered with CTest under the label "unit".
function(zor_unit_tests name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE zoragent_static GTest::gtest GTest::gtest_main ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS unit ENVIRONMENT "ZOR_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZOR_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# zor_jvm_test(NAME COMMAND...): a test that starts a real JVM; label "jvm"
# (not run in the sanitizer build, whose runtime cannot be loaded into java).
function(zor_jvm_test name)
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES LABELS jvm
    ENVIRONMENT "ZOR_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZOR_BINARY_DIR=${CMAKE_BINARY_DIR};ZOR_AGENT=$<TARGET_FILE:zoragent>;JAVA_HOME=${JAVA_HOME_DIR}")
endfunction()

get_filename_component(_zor_javac "${Java_JAVAC_EXECUTABLE}" REALPATH)
get_filename_component(_zor_javac_dir "${_zor_javac}" DIRECTORY)
get_filename_component(JAVA_HOME_DIR "${_zor_javac_dir}" DIRECTORY)
set(JAVA_HOME_DIR "${JAVA_HOME_DIR}" CACHE PATH "JDK used by the build and the tests")

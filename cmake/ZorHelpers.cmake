include(GoogleTest)

# zor_unit_tests(NAME DIR [LIBS...]): every *_test.cpp of DIR becomes part of
# one GoogleTest executable NAME, linked with the agent's code and the main of
# tests/UnitTestMain.cpp; its tests are registered with CTest under the label
# "unit", and the executable is listed in ZOR_UNIT_TEST_EXECUTABLES.
function(zor_unit_tests name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE zoragent_whole zor_unit_main GTest::gtest ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
  # The discovered tests get their environment here: a list value does not
  # survive the PROPERTIES of gtest_discover_tests. ZORVANE_HOME keeps the
  # agent log of the unit tests inside the build tree.
  set(env_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${env_script} "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT \"ZOR_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZOR_BINARY_DIR=${CMAKE_BINARY_DIR};ZORVANE_HOME=${CMAKE_BINARY_DIR}/test-home\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_script})
  set_property(GLOBAL APPEND PROPERTY ZOR_UNIT_TEST_EXECUTABLES ${name})
endfunction()

# zor_jvm_test(NAME COMMAND...): a test that starts a real JVM; label "jvm"
# (not run in the sanitizer build, whose runtime cannot be loaded into java).
# It may take an hour: each JVM it starts counts as hung after ten minutes
# (kHungSeconds), and a loaded machine stretches a test of several JVMs far
# beyond the quarter of an hour that ctest --timeout gives other tests.
function(zor_jvm_test name)
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES LABELS jvm TIMEOUT 3600
    ENVIRONMENT "ZOR_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZOR_BINARY_DIR=${CMAKE_BINARY_DIR};ZOR_AGENT=$<TARGET_FILE:zoragent>;JAVA_HOME=${JAVA_HOME_DIR};ZORVANE_HOME=${CMAKE_BINARY_DIR}/test-home")
endfunction()

# zor_embedded_jvm_executable(NAME SOURCES src... [LIBS l...] [INCLUDES d...]
#                             [DEPENDS t...])
# an executable that embeds a JVM: linked with the agent's code, LIBS and
# libjvm (found through its build rpath), the tests' headers on its include
# path before INCLUDES.
function(zor_embedded_jvm_executable name)
  cmake_parse_arguments(E "" "" "SOURCES;LIBS;INCLUDES;DEPENDS" ${ARGN})
  add_executable(${name} ${E_SOURCES})
  target_link_libraries(${name} PRIVATE zoragent_whole ${E_LIBS} ${ZOR_LIBJVM})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${E_INCLUDES})
  set_target_properties(${name} PROPERTIES BUILD_RPATH ${JAVA_HOME_DIR}/lib/server)
  if(E_DEPENDS)
    add_dependencies(${name} ${E_DEPENDS})
  endif()
endfunction()

get_filename_component(_zor_javac "${Java_JAVAC_EXECUTABLE}" REALPATH)
get_filename_component(_zor_javac_dir "${_zor_javac}" DIRECTORY)
get_filename_component(JAVA_HOME_DIR "${_zor_javac_dir}" DIRECTORY)
set(JAVA_HOME_DIR "${JAVA_HOME_DIR}" CACHE PATH "JDK used by the build and the tests")

set(ZOR_JAR_EXECUTABLE ${JAVA_HOME_DIR}/bin/jar)

# zor_java_classes(TARGET SOURCES_DIR dir [RELEASE n] [CLASSPATH cp] [DEPENDS t...]
#                  [FLAGS f...])
# compiles every .java below dir into ${CMAKE_BINARY_DIR}/java/TARGET; the
# folder is the target's CLASS_DIR property.
function(zor_java_classes target)
  cmake_parse_arguments(J "" "SOURCES_DIR;RELEASE;CLASSPATH" "DEPENDS;FLAGS" ${ARGN})
  if(NOT J_RELEASE)
    set(J_RELEASE 17)
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${J_SOURCES_DIR}/*.java)
  set(outdir ${CMAKE_BINARY_DIR}/java/${target})
  set(cp_args)
  if(J_CLASSPATH)
    set(cp_args -classpath ${J_CLASSPATH})
  endif()
  add_custom_command(OUTPUT ${outdir}.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${outdir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
    COMMAND ${Java_JAVAC_EXECUTABLE} --release ${J_RELEASE} -Xlint:-options -encoding UTF-8 ${J_FLAGS} ${cp_args} -d ${outdir} ${srcs}
    COMMAND ${CMAKE_COMMAND} -E touch ${outdir}.stamp
    DEPENDS ${srcs} ${J_DEPENDS}
    COMMENT "javac ${target}")
  add_custom_target(${target} ALL DEPENDS ${outdir}.stamp)
  set_property(TARGET ${target} PROPERTY CLASS_DIR ${outdir})
endfunction()

# zor_jar(TARGET JAR CLASSES_TARGET): a jar of stored (uncompressed) entries.
function(zor_jar target jar classes_target)
  get_property(dir TARGET ${classes_target} PROPERTY CLASS_DIR)
  add_custom_command(OUTPUT ${jar}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${jar}
    COMMAND ${ZOR_JAR_EXECUTABLE} --create --no-compress --file ${jar} -C ${dir} .
    DEPENDS ${classes_target} ${dir}.stamp
    COMMENT "jar ${jar}")
  add_custom_target(${target} ALL DEPENDS ${jar})
endfunction()

# tavo_gtest(NAME SOURCES ... LIBS ... [SANITIZE] [ENV k=v ...])
#   A GoogleTest program registered with CTest. SANITIZE adds the label that
#   the ThreadSanitizer and AddressSanitizer runs select.
# tavo_qttest(NAME SOURCES ... LIBS ... [ENV k=v ...])
#   A Qt Test program (GUI tests run on the offscreen platform).
function(tavo_gtest name)
  cmake_parse_arguments(T "SANITIZE" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set(labels unit)
  if(T_SANITIZE)
    list(APPEND labels sanitize)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 600
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENV}")
endfunction()

function(tavo_qttest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "gui" TIMEOUT 600
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENV}")
endfunction()

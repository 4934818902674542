# nimbo_label(LABEL test...): gives the label to each test that this build has (Linux-only and
# Windows-only tests are simply absent in the other build). Add a line per test.
function(nimbo_label label)
  foreach(_test ${ARGN})
    if(TEST ${_test})
      set_property(TEST ${_test} APPEND PROPERTY LABELS ${label})
    endif()
  endforeach()
endfunction()

nimbo_label(nebenlaeufig zustand_zustand_test)
nimbo_label(nebenlaeufig api_dienst_test)
nimbo_label(nebenlaeufig shell_bruecke_test)
nimbo_label(nebenlaeufig lib_aufgaben_test)
nimbo_label(nebenlaeufig lib_fenster_test)
nimbo_label(nebenlaeufig shell_ereignispuffer_test)

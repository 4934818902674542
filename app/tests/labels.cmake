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
nimbo_label(nebenlaeufig lib_krypto_test)
nimbo_label(nebenlaeufig basis_gcrypt_test)
nimbo_label(nebenlaeufig shell_app_linux_test)

# Tests that use the one Secret Service of the test session run one at a time: each of them reads
# and clears the same credential entry.
function(nimbo_sperre sperre)
  foreach(_test ${ARGN})
    if(TEST ${_test})
      set_property(TEST ${_test} APPEND PROPERTY RESOURCE_LOCK ${sperre})
    endif()
  endforeach()
endfunction()

nimbo_sperre(schluesselbund api_anmeldespeicher_linux_test api_geraetedienst_linux_test
  laufwerk_ende_zu_ende_linux_test lib_befehle_linux_test lib_start_linux_test lib_ende_zu_ende_linux_test
  laufwerk_stoerungen_linux_test lib_befehle_aufgaben_linux_test lib_befehle_aufgaben_test)

# The whole program end to end with its peers (minutes, not seconds): scripts/test runs them apart.
nimbo_label(lang lib_ende_zu_ende_linux_test laufwerk_stoerungen_linux_test laufwerk_cache_pruefen_linux_test
  laufwerk_cache_ordner_linux_test lib_befehle_aufgaben_linux_test)

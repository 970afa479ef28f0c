# Les codes de sortie de l'exécutable atteignent son parent, et sa sortie passe par un tube :
# un programme de la console que cmd et PowerShell attendent.
#   cmake -DEXE=tavelune[.exe] [-DLANCEUR=wine] -P verifier-codes.cmake
if(NOT EXE)
  message(FATAL_ERROR "EXE manquant")
endif()
set(lanceur ${LANCEUR})

function(verifier attendu)
  execute_process(COMMAND ${lanceur} ${EXE} ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE sortie
                  ERROR_VARIABLE erreur TIMEOUT 60)
  if(NOT code STREQUAL "${attendu}")
    message(FATAL_ERROR "« ${ARGN} » : code ${code}, ${attendu} attendu\n${sortie}${erreur}")
  endif()
  set(sortie "${sortie}" PARENT_SCOPE)
  set(erreur "${erreur}" PARENT_SCOPE)
endfunction()

verifier(0 version)
if(NOT sortie MATCHES "^1\\.1\\.1\r?\n$")
  message(FATAL_ERROR "« version » dans un tube : « ${sortie} »")
endif()
verifier(1 lancer)
if(NOT erreur MATCHES "Erreur : usage : tavelune lancer CODE ACTION")
  message(FATAL_ERROR "« lancer » sans code : « ${erreur} »")
endif()
verifier(2 relais -inconnu)
verifier(0 rapport -h)

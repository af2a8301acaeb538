# Fails when PROGRAM loads any GTK or GDK library, or when ldd shows no glibmm (so the check
# itself is known to see the program's libraries).
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE libraries RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed: ${status}")
endif()
if(NOT libraries MATCHES "libglibmm-2\\.68")
  message(FATAL_ERROR "expected glibmm among the libraries of ${PROGRAM}:\n${libraries}")
endif()
if(libraries MATCHES "lib(gtk|gdk)")
  message(FATAL_ERROR "${PROGRAM} loads GTK or GDK:\n${libraries}")
endif()

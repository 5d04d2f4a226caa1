# Fails when a core folder includes a folder above it. Run at every build of
# the core (cmake -DCORE=<src/core> -P check_layers.cmake), so a wrong include
# stops the build where it is written, not in review.
#
# Each folder may include itself and the folders listed for it here; the list
# is the dependency rule of the core, bottom to top.
set(ALLOWED_lang "lang")
set(ALLOWED_store "store")
set(ALLOWED_formats "formats;store;lang")
set(ALLOWED_dsp "dsp;store;lang")
set(ALLOWED_devices "devices;store;lang")
set(ALLOWED_view "view;store;lang")
set(ALLOWED_shell "shell;dsp;formats;devices;view;store;lang")
set(ALLOWED_ops "ops;shell;dsp;formats;devices;view;store;lang")
set(LAYERS lang store formats dsp devices view shell ops)

set(faults "")
foreach(layer IN LISTS LAYERS)
  file(GLOB_RECURSE files "${CORE}/${layer}/*.h" "${CORE}/${layer}/*.cpp")
  foreach(f IN LISTS files)
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "\"([a-z_]+)/" _ "${line}")
      set(target "${CMAKE_MATCH_1}")
      list(FIND LAYERS "${target}" known)
      if(known EQUAL -1)
        continue()
      endif()
      list(FIND ALLOWED_${layer} "${target}" ok)
      if(ok EQUAL -1)
        file(RELATIVE_PATH rel "${CORE}" "${f}")
        string(APPEND faults "  ${rel}: ${line} (${layer}/ may use: ${ALLOWED_${layer}})\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "A core folder includes one above it:\n${faults}")
endif()

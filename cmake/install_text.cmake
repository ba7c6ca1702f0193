# SPDX-License-Identifier: BSD-2-Clause
# Run by `cmake --install` (and cpack) for one document: its examples' /usr
# paths become the places this install puts things, at the prefix given at
# install time; a man page is gzipped (reproducibly: no name, no time).
# Set by the caller: text_source, text_name, text_dest (relative to the
# prefix, or absolute), text_work (a scratch directory of the build),
# text_roff (the text is a man page), text_gzip (gzip's path, or empty),
# and the install directories bindir, datadir, docdir (each relative or
# absolute, as GNUInstallDirs gives them).
foreach(dir bindir datadir docdir text_dest)
  if(IS_ABSOLUTE "${${dir}}")
    set(full_${dir} "${${dir}}")
  else()
    set(full_${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
file(READ "${text_source}" body)
set(places "/usr/share/doc/velmora" "${full_docdir}" "/usr/share/velmora" "${full_datadir}/velmora"
           "/usr/bin/" "${full_bindir}/")
while(places)
  list(POP_FRONT places from to)
  if(text_roff)
    string(REPLACE "-" "\\-" to "${to}")
  endif()
  string(REPLACE "${from}" "${to}" body "${body}")
endwhile()
file(MAKE_DIRECTORY "${text_work}")
set(out "${text_work}/${text_name}")
file(WRITE "${out}" "${body}")
if(text_gzip)
  execute_process(COMMAND "${text_gzip}" -9nf "${out}" RESULT_VARIABLE gzip_failed)
  if(gzip_failed)
    message(FATAL_ERROR "gzip ${out} failed")
  endif()
  set(out "${out}.gz")
endif()
file(INSTALL DESTINATION "${full_text_dest}" TYPE FILE FILES "${out}")

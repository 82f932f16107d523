# Writes dvmux.pc for the prefix of the running installation. Included by the
# install script with DVMUX_PC_IN, DVMUX_PC_OUT, DVMUX_PC_LIBDIR and
# DVMUX_PC_INCLUDEDIR (as given to GNUInstallDirs, relative or absolute),
# PROJECT_DESCRIPTION and PROJECT_VERSION set.
set(_prefix "${CMAKE_INSTALL_PREFIX}")
if(_prefix STREQUAL "/usr" OR IS_ABSOLUTE "${DVMUX_PC_LIBDIR}" OR IS_ABSOLUTE "${DVMUX_PC_INCLUDEDIR}")
  # A system prefix, or directories outside the prefix: plain paths.
  set(DVMUX_PC_PREFIX "${_prefix}")
  foreach(_dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${DVMUX_PC_${_dir}}")
      set(DVMUX_PC_FULL_${_dir} "${DVMUX_PC_${_dir}}")
    else()
      set(DVMUX_PC_FULL_${_dir} "\${prefix}/${DVMUX_PC_${_dir}}")
    endif()
  endforeach()
else()
  # Any other prefix: relative to the .pc file, so the tree may be moved.
  file(RELATIVE_PATH _up "/p/${DVMUX_PC_LIBDIR}/pkgconfig" "/p")
  string(REGEX REPLACE "/$" "" _up "${_up}")
  set(DVMUX_PC_PREFIX "\${pcfiledir}/${_up}")
  set(DVMUX_PC_FULL_LIBDIR "\${prefix}/${DVMUX_PC_LIBDIR}")
  set(DVMUX_PC_FULL_INCLUDEDIR "\${prefix}/${DVMUX_PC_INCLUDEDIR}")
endif()
configure_file("${DVMUX_PC_IN}" "${DVMUX_PC_OUT}" @ONLY)

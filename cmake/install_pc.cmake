# Writes and installs halvorn.pc when the project is installed, so that it
# names the directories of this installation: the prefix is the one the
# installation uses (cmake --install --prefix, else the configured one), the
# library and header directories are GNUInstallDirs' as configured, under
# that prefix unless they are absolute. A file written at configure time
# would name the configured prefix even when installed under another one.
#
# Set by the install rule before this script runs: HV_PC_TEMPLATE (the .pc.in),
# HV_PC_FILE (where to write it), HV_LIBDIR, HV_INCLUDEDIR, PROJECT_VERSION.
set(HV_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${HV_${dir}}")
    set(HV_PC_${dir} "${HV_${dir}}")
  else()
    set(HV_PC_${dir} "\${prefix}/${HV_${dir}}")
  endif()
endforeach()
configure_file("${HV_PC_TEMPLATE}" "${HV_PC_FILE}" @ONLY)

if(IS_ABSOLUTE "${HV_LIBDIR}")
  set(pc_dir "${HV_LIBDIR}/pkgconfig")
else()
  set(pc_dir "${CMAKE_INSTALL_PREFIX}/${HV_LIBDIR}/pkgconfig")
endif()
# file(INSTALL) puts DESTDIR in front, like every other install rule.
file(INSTALL DESTINATION "${pc_dir}" TYPE FILE FILES "${HV_PC_FILE}")

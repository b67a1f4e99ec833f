# Part of the install: writes the systemd units and the cron line into the
# examples with the path of the program as this install places it
# (@VOLKEN_BINDIR@, from the prefix given to cmake --install or CPack).
# volken_bindir, volken_examples_dir and volken_units_src are set by the
# install code just before.
set(VOLKEN_BINDIR "${CMAKE_INSTALL_PREFIX}/${volken_bindir}")
foreach(file volken.service volken.timer volken.cron)
  set(installed "${CMAKE_INSTALL_PREFIX}/${volken_examples_dir}/${file}")
  set(dest "$ENV{DESTDIR}${installed}")
  message(STATUS "Installing: ${dest}")
  configure_file("${volken_units_src}/${file}.in" "${dest}" @ONLY)
  file(CHMOD "${dest}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${installed}")
endforeach()

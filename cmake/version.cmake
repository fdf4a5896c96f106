# The program's one version and build number. The information dialog, the desktop
# file and the Windows version block are all made from these two values, through the
# header that quorvel_write_version_header writes; packagers change them here.
set(QUORVEL_VERSION 0.8.89)
set(QUORVEL_BUILD_NUMBER 123)

# Writes quorvel_version.h (texts and the four numbers of a Windows version block)
# into `folder`.
function(quorvel_write_version_header folder)
  string(REPLACE "." ";" parts "${QUORVEL_VERSION}")
  list(APPEND parts 0 0 0)
  list(GET parts 0 QUORVEL_VERSION_MAJOR)
  list(GET parts 1 QUORVEL_VERSION_MINOR)
  list(GET parts 2 QUORVEL_VERSION_PATCH)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/quorvel_version.h.in ${folder}/quorvel_version.h @ONLY)
endfunction()

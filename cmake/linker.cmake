# The linker. Linking a sanitized program against the application libraries takes
# ld.bfd about twice the CPU time of lld (and lld runs its work on every core), and
# a fresh build links some eighty programs: lld is used when the compiler can reach it.
option(QUORVEL_LLD "Link with lld when it is installed" ON)
if(QUORVEL_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld QUORVEL_HAVE_LLD)
  if(QUORVEL_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

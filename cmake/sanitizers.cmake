if(QUORVEL_SANITIZE)
  # Undefined behaviour must fail, not just print.
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${_san})
  add_link_options(-fsanitize=address,undefined)
endif()

if(QUORVEL_FUZZ)
  # Coverage for every library the targets reach, not only the target files.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(QUORVEL_SANITIZE)
  # Undefined behaviour must fail, not just print.
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  # clang's -fsanitize=function (part of undefined) cannot lay out its data for a
  # coroutine's frame ("Cannot represent a difference across sections" in clang 14);
  # the call through a function pointer of the wrong type it checks is one the
  # C++ type system already refuses in this code.
  add_compile_options(${_san}
    "$<$<OR:$<COMPILE_LANG_AND_ID:CXX,Clang>,$<COMPILE_LANG_AND_ID:C,Clang>>:-fno-sanitize=function>")
  add_link_options(-fsanitize=address,undefined)
endif()

if(QUORVEL_FUZZ)
  # Coverage for every library the targets reach, not only the target files.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

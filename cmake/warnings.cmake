# Our own targets build with warnings on; third-party headers come in as SYSTEM.
function(quorvel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # g++ 12 reports overlapping copies of 2^63 bytes inside libstdc++'s own std::string
  # concatenation once it is inlined at -O2 and above (a false report, gone in g++ 13);
  # it points into the library's header, not at anything a source could change.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

# -DVX_SANITIZE=ON builds everything (host, plug-ins, tools, tests) with
# AddressSanitizer, UndefinedBehaviorSanitizer and the library's assertions.
# -DVX_FUZZ=ON (clang only) adds the libFuzzer target vx_host_fuzz.
option(VX_SANITIZE "Build with ASan, UBSan and _GLIBCXX_ASSERTIONS" OFF)
option(VX_FUZZ "Build the libFuzzer target (clang)" OFF)
if(VX_SANITIZE OR VX_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS -g)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # The instrumentation misleads GCC's flow analysis into false
    # maybe-uninitialized reports inside libstdc++ (std::regex, std::function).
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Plug-ins link with --no-undefined: every image takes the shared runtime.
    add_link_options(-shared-libsan)
    # A host calls every method through an untyped routine pointer with the
    # instance as void*, as the real host does; that check does not apply.
    add_compile_options(-fno-sanitize=function)
  endif()
endif()
if(VX_FUZZ)
  # Coverage for the code under test, not only the harness: the host, the
  # plug-ins and the tools are instrumented; the harness links libFuzzer.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

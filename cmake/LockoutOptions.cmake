# Compiler settings shared by every target of the project.

add_library(lockout_warnings INTERFACE)
target_compile_options(lockout_warnings INTERFACE -Wall -Wextra -Wshadow)
if(LOCKOUT_WERROR)
  target_compile_options(lockout_warnings INTERFACE -Werror)
endif()

if(LOCKOUT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(LOCKOUT_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(WIN32)
  # The 32-bit build computes floating point in SSE2 like the x86-64 one, so
  # both give the same results. C99 printf semantics from the MinGW runtime.
  add_compile_options(-msse2 -mfpmath=sse)
  # A 32-bit MSVC host keeps the stack 4-byte aligned only: every function
  # that needs 16-byte alignment for SSE realigns its own frame. (MinGW's GCC
  # does so by default with SSE; stated here so no toolchain change drops it.)
  add_compile_options(-mstackrealign)
  add_compile_definitions(__USE_MINGW_ANSI_STDIO=1 WIN32_LEAN_AND_MEAN NOMINMAX)
  # No DLL beyond Windows' own: the GCC runtime is linked in statically.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

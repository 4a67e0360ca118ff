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
  # SSE2 asks for a Pentium 4 at least, and the build says so: for clang's
  # default i686 the assembler pads code with one-byte nops, which a path
  # that falls into an aligned loop executes one by one (a look-up of a pair
  # not configured ran 13 of them in every check, and the checks of a world
  # out of cache overlap fewer misses for each instruction more). The
  # Pentium 4's long nops are one instruction; the tuning stays generic.
  add_compile_options(-march=pentium4 -mtune=generic -msse2 -mfpmath=sse)
  # A 32-bit MSVC host keeps the stack 4-byte aligned only: every function
  # that needs 16-byte alignment for SSE realigns its own frame. Clang's
  # 32-bit Windows targets assume a 4-byte aligned stack and realign exactly
  # those functions by themselves; -mstackrealign would make every function
  # realign, so each one, a leaf that needs no stack included, would pay a
  # frame pointer and an alignment of the stack pointer. MinGW's GCC assumes
  # 16 bytes and needs the option.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-mstackrealign)
  endif()
  add_compile_definitions(__USE_MINGW_ANSI_STDIO=1 WIN32_LEAN_AND_MEAN NOMINMAX)
  # No DLL beyond Windows' own: the GCC runtime is linked in statically.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# Cross toolchain for the NUCLEO-L152RE: GNU Arm Embedded (Debian's
# gcc-arm-none-eabi + libnewlib-arm-none-eabi), Cortex-M3, Thumb-2, soft float.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
# No crt0 or semihosting to link the compiler checks against.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(_corvane_cpu "-mcpu=cortex-m3 -mthumb -mfloat-abi=soft")
# Every function and object in its own section so the linker drops what is unused;
# no unwind tables: nothing on the chip unwinds; no jump tables: for switches
# as small as these, compare chains take less flash (the formatter's: 74 bytes).
set(_corvane_common "${_corvane_cpu} -Os -g -ffunction-sections -fdata-sections -fno-unwind-tables -fno-asynchronous-unwind-tables -fno-jump-tables -fno-common -Werror")
set(CMAKE_C_FLAGS_INIT "${_corvane_common}")
set(CMAKE_ASM_FLAGS_INIT "${_corvane_cpu}")
# -fno-use-cxa-atexit: static destructors go to .fini_array instead of an
# atexit list; the linker script drops it, since main never returns.
set(CMAKE_CXX_FLAGS_INIT
    "${_corvane_common} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
# -Os for every build type; the build types differ only in NDEBUG.
foreach(_lang C CXX ASM)
  set(CMAKE_${_lang}_FLAGS_MINSIZEREL_INIT "-DNDEBUG")
  set(CMAKE_${_lang}_FLAGS_RELEASE_INIT "-DNDEBUG")
  set(CMAKE_${_lang}_FLAGS_RELWITHDEBINFO_INIT "-DNDEBUG")
  set(CMAKE_${_lang}_FLAGS_DEBUG_INIT "")
endforeach()

# Of newlib only string functions are used (printf, the heap hooks and the
# start-up are our own), so its nano variant would buy nothing; no crt0/crti.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "${_corvane_cpu} -nostartfiles -Wl,--gc-sections -Wl,--fatal-warnings")

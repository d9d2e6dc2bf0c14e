# Fails when the host firmware object calls what it must not call on its own:
# a way to the process's standard output or error (the firmware's printf is
# routed to the board's console, host/boot/src/stdio.cpp; anything else would
# write into corvane-sim's own streams), or a registration of exit handlers
# (its static destructors go to the runner, host/boot/src/atexit.cpp).
#   cmake -DNM=nm -DOBJECT=firmware.o -P check_firmware_object.cmake
cmake_minimum_required(VERSION 3.25)
set(forbidden
    # C standard output and error
    printf vprintf fprintf vfprintf dprintf vdprintf puts putchar putc fputc fputs fwrite
    putchar_unlocked putc_unlocked fputc_unlocked fputs_unlocked fwrite_unlocked perror psignal
    _IO_putc __overflow __printf_chk __vprintf_chk __fprintf_chk __vfprintf_chk __dprintf_chk
    __vdprintf_chk stdout stderr write writev
    # C++ standard streams (std::cout, cerr, clog and the wide ones)
    _ZSt4cout _ZSt4cerr _ZSt4clog _ZSt5wcout _ZSt5wcerr _ZSt5wclog
    # exit handlers
    atexit at_quick_exit on_exit __cxa_atexit __cxa_thread_atexit __cxa_thread_atexit_impl)
execute_process(COMMAND ${NM} -u ${OBJECT} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list the undefined symbols of ${OBJECT}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(found)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[ \t]*U[ \t]+([^@ \t]+).*$" "\\1" name "${line}")
  if(name IN_LIST forbidden)
    list(APPEND found ${name})
  endif()
endforeach()
if(found)
  list(JOIN found ", " names)
  message(FATAL_ERROR "the host firmware calls ${names}, which it must not do on its own: route "
                      "the call to the runner (host/boot/src) with a --redefine-sym in "
                      "host/CMakeLists.txt")
endif()

# Writes the image to the NUCLEO-L152RE:
#   1. the board's USB drive given as -DDRIVE=... or CORVANE_NUCLEO_DRIVE, if set;
#   2. st-flash (stlink-tools), then OpenOCD: each tried in turn, the next one
#      when it fails (no probe found, say);
#   3. the board's USB drive found among the mounted file systems.
# cmake -DELF=corvane.elf -DBIN=corvane.bin [-DDRIVE=/media/me/NODE_L152RE] -P flash.cmake
# A drive is used only if it is the board's: its label (NODE_L152RE) or the
# files the ST-LINK puts on it (MBED.HTM, DETAILS.TXT).

if(NOT EXISTS "${BIN}" OR NOT EXISTS "${ELF}")
  message(FATAL_ERROR "flash: image not built (${ELF}, ${BIN})")
endif()

set(tried "")

# Runs a programmer; true in `ok` when it succeeded.
function(try_program ok)
  list(JOIN ARGN " " command_line)
  message(STATUS "flash: ${command_line}")
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    set(${ok} TRUE PARENT_SCOPE)
  else()
    message(STATUS "flash: '${ARGV1}' failed (${rc}): trying the next way")
    set(${ok} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Why `dir` is not the board's drive, or "" when it is.
function(drive_problem dir out)
  if(NOT IS_DIRECTORY "${dir}")
    set(${out} "${dir} is not a mounted drive" PARENT_SCOPE)
    return()
  endif()
  get_filename_component(name "${dir}" NAME)
  if(name MATCHES "^NODE_L152RE" OR (EXISTS "${dir}/MBED.HTM" AND EXISTS "${dir}/DETAILS.TXT"))
    set(${out} "" PARENT_SCOPE)
  else()
    set(${out} "${dir} is not the board's drive: its label is not NODE_L152RE and it has no MBED.HTM and DETAILS.TXT of the ST-LINK" PARENT_SCOPE)
  endif()
endfunction()

function(copy_to_drive dir)
  message(STATUS "flash: copying ${BIN} to ${dir}")
  file(COPY "${BIN}" DESTINATION "${dir}")
  find_program(SYNC sync)
  if(SYNC)
    execute_process(COMMAND ${SYNC})
  endif()
  message(STATUS "flash: done; the board's LED blinks while it programs, then the chip restarts")
endfunction()

# 1. The drive the user named comes first, and only it.
if(NOT DRIVE AND DEFINED ENV{CORVANE_NUCLEO_DRIVE} AND NOT "$ENV{CORVANE_NUCLEO_DRIVE}" STREQUAL "")
  set(DRIVE "$ENV{CORVANE_NUCLEO_DRIVE}")
endif()
if(DRIVE)
  drive_problem("${DRIVE}" problem)
  if(problem)
    message(FATAL_ERROR "flash: ${problem}")
  endif()
  copy_to_drive("${DRIVE}")
  return()
endif()

# 2. The programmers.
find_program(ST_FLASH st-flash)
if(ST_FLASH)
  try_program(ok ${ST_FLASH} --reset write ${BIN} 0x08000000)
  if(ok)
    return()
  endif()
  list(APPEND tried "st-flash failed")
endif()
find_program(OPENOCD openocd)
if(OPENOCD)
  try_program(ok ${OPENOCD} -f board/st_nucleo_l1.cfg -c "program ${ELF} verify reset exit")
  if(ok)
    return()
  endif()
  list(APPEND tried "openocd failed")
endif()

# 3. The ST-LINK's mass-storage drive: copying a .bin onto it programs the chip.
set(candidates "")
if(EXISTS /proc/mounts)
  file(STRINGS /proc/mounts mounts)
  foreach(line IN LISTS mounts)
    string(REGEX MATCH "^[^ ]+ ([^ ]+)" _ "${line}")
    # /proc/mounts writes a space in a path as \040.
    string(REPLACE "\\040" " " mount_point "${CMAKE_MATCH_1}")
    list(APPEND candidates "${mount_point}")
  endforeach()
endif()
file(GLOB more LIST_DIRECTORIES true /media/*/* /media/* /run/media/*/* /mnt/* /Volumes/*)
list(APPEND candidates ${more})
foreach(dir IN LISTS candidates)
  get_filename_component(name "${dir}" NAME)
  if(IS_DIRECTORY "${dir}" AND name MATCHES "^NODE_L152RE")
    copy_to_drive("${dir}")
    return()
  endif()
endforeach()
list(APPEND tried "no NODE_L152RE drive is mounted")

list(JOIN tried "; " what)
message(NOTICE
  "flash: nothing could program the board (${what}). Any one of these will do:\n"
  "  st-flash   Debian package stlink-tools, with the board on USB\n"
  "  openocd    Debian package openocd, with the board on USB\n"
  "  the board's USB drive (NODE_L152RE) mounted, or CORVANE_NUCLEO_DRIVE=<mount point>")
message(FATAL_ERROR "flash: no programmer")

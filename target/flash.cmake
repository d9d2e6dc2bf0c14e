# Writes the image to the NUCLEO-L152RE with the first tool found:
#   st-flash (stlink-tools), OpenOCD, or the board's USB drive (NODE_L152RE).
# cmake -DELF=corvane.elf -DBIN=corvane.bin [-DDRIVE=/media/me/NODE_L152RE] -P flash.cmake
# The drive may also be given in the environment as CORVANE_NUCLEO_DRIVE.

if(NOT EXISTS "${BIN}" OR NOT EXISTS "${ELF}")
  message(FATAL_ERROR "flash: image not built (${ELF}, ${BIN})")
endif()

function(run)
  list(JOIN ARGV " " command_line)
  message(STATUS "flash: ${command_line}")
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "flash: '${ARGV0}' failed (${rc})")
  endif()
endfunction()

find_program(ST_FLASH st-flash)
if(ST_FLASH)
  run(${ST_FLASH} --reset write ${BIN} 0x08000000)
  return()
endif()

find_program(OPENOCD openocd)
if(OPENOCD)
  run(${OPENOCD} -f board/st_nucleo_l1.cfg -c "program ${ELF} verify reset exit")
  return()
endif()

# The ST-LINK's mass-storage drive: copying a .bin onto it programs the chip.
if(NOT DRIVE AND DEFINED ENV{CORVANE_NUCLEO_DRIVE})
  set(DRIVE "$ENV{CORVANE_NUCLEO_DRIVE}")
endif()
if(NOT DRIVE)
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
    if(IS_DIRECTORY "${dir}" AND name MATCHES "^(NODE_L152RE|NUCLEO)")
      set(DRIVE "${dir}")
      break()
    endif()
  endforeach()
endif()
if(DRIVE)
  if(NOT IS_DIRECTORY "${DRIVE}")
    message(FATAL_ERROR "flash: ${DRIVE} is not a mounted drive")
  endif()
  message(STATUS "flash: copying ${BIN} to ${DRIVE}")
  file(COPY "${BIN}" DESTINATION "${DRIVE}")
  find_program(SYNC sync)
  if(SYNC)
    execute_process(COMMAND ${SYNC})
  endif()
  message(STATUS "flash: done; the board's LED blinks while it programs, then the chip restarts")
  return()
endif()

message(NOTICE
  "flash: nothing found to program the board with. Any one of these will do:\n"
  "  st-flash   Debian package stlink-tools\n"
  "  openocd    Debian package openocd\n"
  "  the board's USB drive (NODE_L152RE) mounted, or CORVANE_NUCLEO_DRIVE=<mount point>")
message(FATAL_ERROR "flash: no programmer")

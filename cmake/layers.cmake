# The layers and the direction of their dependencies, checked at configure
# time: a target may link only targets of the layers its own layer sits on.
#   firmware  itself; and the back end it is compiled against (corvane_port_backend)
#   chip      firmware
#   sim       the register map (corvane_regs) of the firmware's layers
#   host      firmware, sim
#   tools     firmware, sim, host
set(corvane_layer_uses_firmware firmware)
set(corvane_layer_uses_chip chip firmware)
set(corvane_layer_uses_sim sim)
set(corvane_layer_uses_host host firmware sim)
set(corvane_layer_uses_tools tools host sim firmware)

function(corvane_layer target layer)
  if(NOT DEFINED corvane_layer_uses_${layer})
    message(FATAL_ERROR "corvane_layer: ${target}: no layer '${layer}'")
  endif()
  set_property(TARGET ${target} PROPERTY CORVANE_LAYER ${layer})
  set_property(GLOBAL APPEND PROPERTY CORVANE_LAYERED_TARGETS ${target})
endfunction()

function(corvane_check_layers)
  get_property(targets GLOBAL PROPERTY CORVANE_LAYERED_TARGETS)
  foreach(target ${targets})
    get_target_property(layer ${target} CORVANE_LAYER)
    get_target_property(type ${target} TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    foreach(dep ${links} ${interface_links})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
      if(NOT TARGET ${dep} OR dep STREQUAL target)
        continue()
      endif()
      get_target_property(dep_layer ${dep} CORVANE_LAYER)
      if(NOT dep_layer)
        continue()  # a library from outside the project
      endif()
      if(layer STREQUAL "firmware" AND dep STREQUAL "corvane_port_backend")
        continue()
      endif()
      if(layer STREQUAL "sim" AND dep STREQUAL "corvane_regs")
        continue()
      endif()
      if(NOT dep_layer IN_LIST corvane_layer_uses_${layer})
        message(FATAL_ERROR "${target} (${layer}/) links ${dep} (${dep_layer}/): "
                            "${layer}/ may use only ${corvane_layer_uses_${layer}}")
      endif()
    endforeach()
  endforeach()
endfunction()

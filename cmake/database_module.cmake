# A database module: a shared object named output (no "lib" prefix), a thin
# entry over the position-independent derivation, whose only symbols seen
# from outside are its own entry points (their visibility set in the
# source), which needs no C++ runtime, and which is bound at load.
function(acctoken_database_module target output)
  add_library(${target} MODULE ${ARGN})
  # Its compile commands go into compile_commands.json, where a test sees
  # that its sources got the hardening flags.
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output} PREFIX ""
                                             CXX_VISIBILITY_PRESET hidden
                                             EXPORT_COMPILE_COMMANDS ON)
  target_link_libraries(${target} PRIVATE acctoken_pic acctoken_defaults
                                          acctoken_hardening acctoken_self_contained)
  target_compile_options(${target} PRIVATE -fno-rtti)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--as-needed
                      -Wl,-z,relro,-z,now)
endfunction()

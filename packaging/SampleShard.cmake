# veyrune_sample_shard(SOURCE <source-dir> DESTINATION <install-dir> COMPONENT <component>)
#
# The sample shard that cmake --install and the packages bring: the demo
# shard of <source-dir> as git last committed it, staged at build time by
# tools/stage-shard.sh into <binary-dir>/sample-shard and installed from
# there. Staging runs on every build (the target veyrune_sample_shard), so
# a commit made after configuring is packaged, and characters, console
# copies or edits left in shard/ by a played session never are.
#
# A source tree that is no git checkout has no committed shard: its shard/
# folder is staged as it is (less logs/*.txt and map/), with a warning here.
function(veyrune_sample_shard)
  cmake_parse_arguments(ARG "" "SOURCE;DESTINATION;COMPONENT" "" ${ARGN})
  set(stage ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools/stage-shard.sh)
  cmake_path(NORMAL_PATH stage)
  execute_process(COMMAND bash ${stage} --from ${ARG_SOURCE}
    OUTPUT_VARIABLE from OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT from STREQUAL "git")
    message(WARNING "${ARG_SOURCE} is no git checkout: the sample shard is its shard/ folder as it is, "
      "so characters and other data played there are installed and packaged with it.")
  endif()

  set(staged ${CMAKE_CURRENT_BINARY_DIR}/sample-shard)
  add_custom_target(veyrune_sample_shard ALL
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${staged}
    COMMAND bash ${stage} ${ARG_SOURCE} ${staged}
    COMMENT "Staging the sample shard from the committed shard/"
    VERBATIM)
  install(DIRECTORY ${staged}/ DESTINATION ${ARG_DESTINATION} COMPONENT ${ARG_COMPONENT})
endfunction()

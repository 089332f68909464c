# zerva_unity_build(target)
# The library's files compile in unity batches of ZERVA_UNITY_BATCH: most of
# a file's compile time is the headers it shares with its neighbours (the
# standard library, nlohmann's JSON, fmt, GLib), parsed once per batch instead
# of once per file. Files of a batch share one translation unit, so names at
# namespace scope (anonymous namespaces included) must differ between the
# files of a library; a file that must stay an object of its own (one the
# development objects replace at link time) sets SKIP_UNITY_BUILD_INCLUSION.
# Files with source-level definitions or options are never batched.
set(ZERVA_UNITY_BATCH 16 CACHE STRING "Library files per unity batch (0: each file on its own)")
function(zerva_unity_build target)
  if(ZERVA_UNITY_BATCH GREATER 0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZERVA_UNITY_BATCH})
  endif()
endfunction()

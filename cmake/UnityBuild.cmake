# zq_unity_build(<target>...): compiles the targets' sources a batch at a time when QUORIN_UNITY is
# on, so that the headers every file shares (GoogleTest, the standard library, Qt, Beast) are parsed
# once per batch. Files of a batch share one translation unit: a helper in an anonymous namespace
# needs a name no other file of its program uses, or its file is marked SKIP_UNITY_BUILD_INCLUSION.
function(zq_unity_build)
  if(QUORIN_UNITY)
    set_target_properties(${ARGN} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUORIN_UNITY_BATCH})
    # g++ takes the files of a batch for headers, and warns of a test fixture in an
    # anonymous namespace as it would of one in a header included by many files.
    foreach(target ${ARGN})
      target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endforeach()
  endif()
endfunction()

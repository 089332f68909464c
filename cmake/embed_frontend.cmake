# Embeds the built front end and the page scripts into the program.
#
#   zerva_embed_frontend(TARGET <lib> DIST <dir>)
#     Brotli-compresses every file under DIST into a blob that the generated
#     table source pulls in with .incbin; regenerated when a file changes.
#   zerva_embed_scripts(TARGET <lib> SCRIPTS NAME=file ...)
#     Writes each script file as a string constant.
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

if(NOT TARGET zerva_embed_frontend)
  add_executable(zerva_embed_frontend ${PROJECT_SOURCE_DIR}/zerva_desktop/tools/embed_frontend.cpp)
  target_link_libraries(zerva_embed_frontend PRIVATE zerva_base PkgConfig::BROTLI)
endif()

function(zerva_embed_frontend)
  cmake_parse_arguments(E "" "TARGET;DIST" "" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${E_DIST}/*)
  set(out_cpp ${CMAKE_CURRENT_BINARY_DIR}/frontend_table.cpp)
  set(out_bin ${CMAKE_CURRENT_BINARY_DIR}/frontend_blob.bin)
  add_custom_command(
    OUTPUT ${out_cpp} ${out_bin}
    COMMAND zerva_embed_frontend frontend ${E_DIST} ${out_cpp} ${out_bin}
    DEPENDS zerva_embed_frontend ${files}
    COMMENT "Embedding the front end"
    VERBATIM)
  set_source_files_properties(${out_cpp} PROPERTIES OBJECT_DEPENDS ${out_bin})
  target_sources(${E_TARGET} PRIVATE ${out_cpp})
endfunction()

function(zerva_embed_scripts)
  cmake_parse_arguments(E "" "TARGET" "SCRIPTS" ${ARGN})
  set(out_cpp ${CMAKE_CURRENT_BINARY_DIR}/embedded_scripts.cpp)
  set(deps)
  set(args)
  foreach(entry ${E_SCRIPTS})
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 1 file)
    list(APPEND deps ${file})
  endforeach()
  add_custom_command(
    OUTPUT ${out_cpp}
    COMMAND zerva_embed_frontend scripts ${out_cpp} ${E_SCRIPTS}
    DEPENDS zerva_embed_frontend ${deps}
    COMMENT "Embedding the page scripts"
    VERBATIM)
  target_sources(${E_TARGET} PRIVATE ${out_cpp})
endfunction()

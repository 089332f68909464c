# The media engine: the system's ffmpeg and ffprobe copied as regular files
# (a symlink would fail the engine's containment check) with their licence
# text into <dir>/preview/media, and a manifest of the copies (sizes and
# SHA-256) compiled into the program. The copies are refreshed whenever the
# system programs change, and the manifest with them.
#
# zerva_media_engine(TARGET lib ENGINE_DIR dir): builds the copies in dir and
#   adds the generated manifest source to lib.
# zerva_install_media_engine(TARGET exe ENGINE_DIR dir): copies the engine
#   beside exe (its resource folder) after every build of exe.
set(ZERVA_MEDIA_ENGINE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/media_engine_copy.cmake)

function(zerva_media_engine)
  cmake_parse_arguments(M "" "TARGET;ENGINE_DIR" "" ${ARGN})
  find_program(ZERVA_FFMPEG ffmpeg)
  find_program(ZERVA_FFPROBE ffprobe)
  set(licence /usr/share/doc/ffmpeg/copyright)
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/media_engine_manifest.cpp)
  set(depends ${ZERVA_MEDIA_ENGINE_SCRIPT})
  foreach(input ${ZERVA_FFMPEG} ${ZERVA_FFPROBE} ${licence})
    if(EXISTS ${input})
      list(APPEND depends ${input})
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${manifest}
    BYPRODUCTS ${M_ENGINE_DIR}/preview/media/bin/ffmpeg ${M_ENGINE_DIR}/preview/media/bin/ffprobe ${M_ENGINE_DIR}/preview/media/LICENSE.txt
    COMMAND ${CMAKE_COMMAND}
      -DFFMPEG=${ZERVA_FFMPEG} -DFFPROBE=${ZERVA_FFPROBE} -DLICENCE=${licence}
      -DENGINE_DIR=${M_ENGINE_DIR}/preview/media -DMANIFEST=${manifest}
      -P ${ZERVA_MEDIA_ENGINE_SCRIPT}
    DEPENDS ${depends}
    COMMENT "Copying the media engine and writing its manifest"
    VERBATIM)
  target_sources(${M_TARGET} PRIVATE ${manifest})
endfunction()

function(zerva_install_media_engine)
  cmake_parse_arguments(M "" "TARGET;ENGINE_DIR" "" ${ARGN})
  add_custom_command(TARGET ${M_TARGET} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${M_ENGINE_DIR}/preview/media $<TARGET_FILE_DIR:${M_TARGET}>/preview/media
    VERBATIM)
endfunction()

# sd_embed_directory(TARGET name DIRECTORY dir PREFIX path SYMBOL function)
#
# Compiles every file under DIRECTORY into a static library TARGET as byte arrays. The files are
# addressed as PREFIX/<path relative to DIRECTORY>. The generated source defines
#
#   std::span<const platform::embed::File> SYMBOL();
#
# (a plain function name, declared by the caller), from which a platform::embed::Tree is built.
# The file list is read at configure time with CONFIGURE_DEPENDS, so adding or removing a file
# re-runs CMake; editing a file regenerates the source at build time.
set(SD_EMBED_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/embed_generate.cmake)

function(sd_embed_directory)
    cmake_parse_arguments(arg "" "TARGET;DIRECTORY;PREFIX;SYMBOL" "" ${ARGN})
    foreach(required TARGET DIRECTORY SYMBOL)
        if(NOT arg_${required})
            message(FATAL_ERROR "sd_embed_directory: ${required} is required")
        endif()
    endforeach()
    get_filename_component(dir ${arg_DIRECTORY} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(GLOB_RECURSE files LIST_DIRECTORIES false CONFIGURE_DEPENDS ${dir}/*)
    list(SORT files)
    set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}_files.txt)
    set(relative "")
    foreach(file IN LISTS files)
        file(RELATIVE_PATH rel ${dir} ${file})
        list(APPEND relative ${rel})
    endforeach()
    string(REPLACE ";" "\n" list_text "${relative}")
    file(CONFIGURE OUTPUT ${list_file} CONTENT "${list_text}\n")
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}_embedded.cpp)
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DSD_EMBED_ROOT=${dir} -DSD_EMBED_LIST=${list_file}
                "-DSD_EMBED_PREFIX=${arg_PREFIX}" -DSD_EMBED_SYMBOL=${arg_SYMBOL} -DSD_EMBED_OUTPUT=${output}
                -P ${SD_EMBED_GENERATOR}
        DEPENDS ${files} ${list_file} ${SD_EMBED_GENERATOR}
        COMMENT "Embedding ${arg_DIRECTORY} as ${arg_PREFIX}"
        VERBATIM)
    add_library(${arg_TARGET} STATIC ${output})
    target_link_libraries(${arg_TARGET} PUBLIC platform_embed)
endfunction()

# ferry_man_page(<program> <output>): writes the program's manual page,
# man/ferry.1.in with the parts of man/<program>.parts set in, and the
# names, sizes and lists filled from the table of programs (ferry_programs,
# ferry_<program>_read and ferry_<program>_write).

set(ferry_man_dir ${CMAKE_CURRENT_LIST_DIR})
# Every part that the shared text places; a program's file holds each once,
# in any order, empty where it has nothing to say.
set(ferry_man_parts summary description interrupted read_failed open_example write_example trace more_examples caveat)

# The list in words, "a, b and c".
function(ferry_words out)
    list(JOIN ARGN ", " text)
    string(REGEX REPLACE ", ([^,]*)$" " and \\1" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Fills each @NAME@ of the variable `var` with the variable NAME.  CMake
# would fill a name that nothing sets with nothing; here it stops configure.
macro(ferry_man_fill var where)
    string(REGEX MATCHALL "@[A-Za-z0-9_/.+-]+@" ferry_names "${${var}}")
    foreach(ferry_name IN LISTS ferry_names)
        string(REPLACE "@" "" ferry_name "${ferry_name}")
        if(NOT DEFINED ${ferry_name})
            message(FATAL_ERROR "${where}: nothing fills @${ferry_name}@")
        endif()
    endforeach()
    string(CONFIGURE "${${var}}" ${var} @ONLY)
endmacro()

function(ferry_man_page prog output)
    set(parts_file ${ferry_man_dir}/${prog}.parts)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ferry_man_dir}/ferry.1.in ${parts_file})
    if(NOT EXISTS ${parts_file})
        message(FATAL_ERROR "${prog} has no manual page: man/${prog}.parts is missing")
    endif()

    # What the parts and the shared text may name.
    set(FERRY_PROGRAM ${prog})
    string(TOUPPER ${prog} FERRY_TITLE)
    set(FERRY_READ ${ferry_${prog}_read})
    set(FERRY_WRITE ${ferry_${prog}_write})
    list(JOIN ferry_programs " " FERRY_PROGRAMS)
    ferry_words(FERRY_PROGRAMS_TEXT ${ferry_programs})
    set(FERRY_SEE_ALSO "")
    foreach(other IN LISTS ferry_programs)
        if(NOT other STREQUAL prog)
            string(APPEND FERRY_SEE_ALSO ".BR ${other} (1),\n")
        endif()
    endforeach()
    string(STRIP "${FERRY_SEE_ALSO}" FERRY_SEE_ALSO)

    # Each part runs from the line that names it to the next such line; the
    # lines before the first are the file's own comment.  The text is kept
    # as one string throughout: a CMake list would split it at semicolons.
    file(READ ${parts_file} text)
    set(marker_regex "\\.\\\\\" part: [a-z_]+\n")
    string(REGEX MATCHALL "${marker_regex}" markers "${text}")
    set(seen)
    foreach(marker IN LISTS markers)
        string(REGEX REPLACE "^.* part: ([a-z_]+)\n$" "\\1" name "${marker}")
        if(NOT name IN_LIST ferry_man_parts)
            message(FATAL_ERROR "man/${prog}.parts: the shared text has no place for a part '${name}'")
        endif()
        if(name IN_LIST seen)
            message(FATAL_ERROR "man/${prog}.parts: the part '${name}' comes twice")
        endif()
        list(APPEND seen ${name})
        string(FIND "${text}" "${marker}" at)
        string(LENGTH "${marker}" marker_length)
        math(EXPR start "${at} + ${marker_length}")
        string(SUBSTRING "${text}" ${start} -1 text)
        string(REGEX MATCH "${marker_regex}" next "${text}")
        if(next)
            string(FIND "${text}" "${next}" end)
        else()
            set(end -1)
        endif()
        string(SUBSTRING "${text}" 0 ${end} part)
        string(REGEX REPLACE "\n$" "" part "${part}")
        ferry_man_fill(part "man/${prog}.parts, part '${name}'")
        set(FERRY_PART_${name} "${part}")
    endforeach()
    foreach(name IN LISTS ferry_man_parts)
        if(NOT name IN_LIST seen)
            message(FATAL_ERROR "man/${prog}.parts has no part '${name}' (it may be empty, but not left out)")
        endif()
    endforeach()

    # A trace's result column, where strace puts it: its "= " at column 41,
    # or after one blank when the call is longer.
    string(REGEX MATCHALL "[a-z]+\\([^\n]*\\) +=[^\n]*" calls "${FERRY_PART_trace}")
    foreach(call IN LISTS calls)
        string(REGEX REPLACE "^(.*\\)) += (.*)$" "\\1" left "${call}")
        string(REGEX REPLACE "^(.*\\)) += (.*)$" "\\2" result "${call}")
        string(APPEND left " ")
        string(LENGTH "${left}" width)
        while(width LESS 40)
            string(APPEND left " ")
            math(EXPR width "${width} + 1")
        endwhile()
        string(REPLACE "${call}" "${left}= ${result}" FERRY_PART_trace "${FERRY_PART_trace}")
    endforeach()

    # The shared text less its own comment at the top.  A part left empty
    # leaves an empty line, which roff would take for a blank line of output:
    # those go.
    file(READ ${ferry_man_dir}/ferry.1.in page)
    string(REGEX REPLACE "^(\\.\\\\\"[^\n]*\n)+" "" page "${page}")
    ferry_man_fill(page "man/ferry.1.in, for ${prog}")
    string(REGEX REPLACE "\n\n+" "\n" page "${page}")
    # Written only when it changed, so that the page is not compressed again.
    set(old "")
    if(EXISTS ${output})
        file(READ ${output} old)
    endif()
    if(NOT old STREQUAL page)
        file(WRITE ${output} "${page}")
    endif()
endfunction()

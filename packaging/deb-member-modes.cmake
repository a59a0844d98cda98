# Run by cpack on the packages it made (CPACK_POST_BUILD_SCRIPTS).  CPack
# gives the members of a .deb's ar archive (debian-binary, control.tar.gz,
# data.tar.gz) the modes of its scratch files, which hang on the umask; so
# the same build under umask 002 and 077 would give different bytes.  Set
# each member's mode to 0644, as dpkg-deb does.
set(ferry_mode_file "${CPACK_TOPLEVEL_DIRECTORY}/ferry-ar-mode")
# The ar header's mode field: 8 bytes of octal, padded with blanks.
file(WRITE "${ferry_mode_file}" "100644  ")
foreach(ferry_deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT ferry_deb MATCHES "\\.deb$")
        continue()
    endif()
    file(SIZE "${ferry_deb}" ferry_total)
    file(READ "${ferry_deb}" ferry_magic LIMIT 8)
    if(NOT ferry_magic STREQUAL "!<arch>\n")
        message(FATAL_ERROR "${ferry_deb} is not an ar archive")
    endif()
    # Each member: a 60-byte header (name 16, time 12, owner 6, group 6,
    # mode 8, size 10, end 2), then its data, padded to an even length.
    set(ferry_at 8)
    while(ferry_at LESS ferry_total)
        file(READ "${ferry_deb}" ferry_header OFFSET ${ferry_at} LIMIT 60)
        string(SUBSTRING "${ferry_header}" 48 10 ferry_size)
        string(STRIP "${ferry_size}" ferry_size)
        if(NOT ferry_size MATCHES "^[0-9]+$")
            message(FATAL_ERROR "${ferry_deb}: no member size at byte ${ferry_at}")
        endif()
        math(EXPR ferry_mode_at "${ferry_at} + 40")
        execute_process(COMMAND dd "of=${ferry_deb}" bs=1 seek=${ferry_mode_at} conv=notrunc status=none
                        INPUT_FILE "${ferry_mode_file}" RESULT_VARIABLE ferry_failed)
        if(ferry_failed)
            message(FATAL_ERROR "${ferry_deb}: could not set a member's mode")
        endif()
        math(EXPR ferry_at "${ferry_at} + 60 + ${ferry_size} + ${ferry_size} % 2")
    endwhile()
endforeach()
file(REMOVE "${ferry_mode_file}")

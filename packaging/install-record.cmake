# Run by a full `cmake --install` (the component "record"; the tests' and
# cpack's installs name their components and leave it out), twice: first
# with FERRY_RECORD_STEP "before", ahead of every other rule, then with
# "after", behind them.  It writes FERRY_BUILD_DIR/install_record.txt,
# which scripts/uninstall reads:
#
#   destdir <DESTDIR, or nothing>
#   prefix  <the install prefix>
#   dir     <a directory this install created>      (deepest first)
#   file    <sha256 of what it wrote> <the path it wrote>
#
# The paths are the ones written on disk, the DESTDIR included, so that
# removing a staged install touches nothing outside the stage; the sums let
# the removal leave a file that something else has rewritten since.
set(ferry_root "$ENV{DESTDIR}")
if(ferry_root AND NOT IS_ABSOLUTE "${ferry_root}")
    # CMake joins DESTDIR and the prefix as text, relative to where it runs.
    get_filename_component(ferry_root "${ferry_root}" ABSOLUTE)
endif()
if(FERRY_RECORD_STEP STREQUAL "before")
    # The directories that do not exist yet are the ones this install makes.
    set(ferry_new_dirs)
    foreach(ferry_dest IN LISTS FERRY_RECORD_DESTINATIONS)
        if(NOT IS_ABSOLUTE "${ferry_dest}")
            set(ferry_dest "${CMAKE_INSTALL_PREFIX}/${ferry_dest}")
        endif()
        set(ferry_dir "${ferry_root}${ferry_dest}")
        while(NOT EXISTS "${ferry_dir}" AND NOT ferry_dir STREQUAL "/")
            list(APPEND ferry_new_dirs "${ferry_dir}")
            get_filename_component(ferry_dir "${ferry_dir}" DIRECTORY)
        endwhile()
    endforeach()
    list(REMOVE_DUPLICATES ferry_new_dirs)
    # Deepest first, so that a removal can take them in order.
    list(SORT ferry_new_dirs ORDER DESCENDING)
    return()
endif()

# mkdir took the umask off CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS;
# the directories this install made inside the prefix get 0755 all the same
# (as install -d gives), so that under umask 077 other users can still read
# the pages.  The prefix and the folders above it keep the umask's mode:
# they are the installer's, whoever made them.
foreach(ferry_dir IN LISTS ferry_new_dirs)
    string(FIND "${ferry_root}${CMAKE_INSTALL_PREFIX}/" "${ferry_dir}/" ferry_above)
    if(ferry_above EQUAL 0)
        continue()
    endif()
    if(IS_DIRECTORY "${ferry_dir}" AND NOT IS_SYMLINK "${ferry_dir}")
        file(CHMOD "${ferry_dir}" PERMISSIONS ${FERRY_DIRECTORY_PERMISSIONS})
    endif()
endforeach()

set(ferry_record "${FERRY_BUILD_DIR}/install_record.txt")
set(ferry_text "destdir ${ferry_root}\nprefix ${CMAKE_INSTALL_PREFIX}\n")
foreach(ferry_dir IN LISTS ferry_new_dirs)
    string(APPEND ferry_text "dir ${ferry_dir}\n")
endforeach()
foreach(ferry_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    if(NOT IS_ABSOLUTE "${ferry_file}")
        set(ferry_file "${CMAKE_INSTALL_PREFIX}/${ferry_file}")
    endif()
    set(ferry_file "${ferry_root}${ferry_file}")
    file(SHA256 "${ferry_file}" ferry_sum)
    string(APPEND ferry_text "file ${ferry_sum} ${ferry_file}\n")
endforeach()
# Through sudo, root writes the records; they stay the build folder's
# owner's, so that the next install as that user can replace them.  CMake
# writes install_manifest.txt after this, into the file made here.
foreach(ferry_out "${ferry_record}" "${FERRY_BUILD_DIR}/install_manifest.txt")
    if(NOT EXISTS "${ferry_out}")
        file(TOUCH "${ferry_out}")
    endif()
    execute_process(COMMAND chown --reference=${FERRY_BUILD_DIR} "${ferry_out}" ERROR_QUIET)
endforeach()
file(WRITE "${ferry_record}" "${ferry_text}")
message(STATUS "Recorded for scripts/uninstall: ${ferry_record}")

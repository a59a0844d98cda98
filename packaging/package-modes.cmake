# Run by cpack on its staging tree before it packs (CPACK_PRE_BUILD_SCRIPTS).
# The install that filled the tree made its directories under the caller's
# umask (0700 under umask 077); Debian wants 0755.  The files already have
# the 0644 or 0755 that install() gives them.
file(CHMOD_RECURSE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}"
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

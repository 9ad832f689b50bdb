# Run by CPack after it built the packages (CPACK_POST_BUILD_SCRIPTS): completes the debug package
# as Debian's own -dbgsym packages are made. CPack of Debian 12 (CMake 3.25) lists the debug file
# in its md5sums under its absolute path in CPack's work folder, ships it executable, and leaves
# out the documentation link that points the debug package at the program's copyright and
# changelog. The package is unpacked and built again with dpkg-deb, its control data kept.
find_program(DPKG_DEB dpkg-deb REQUIRED)
find_program(MD5SUM md5sum REQUIRED)

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "-dbgsym_[^/]*\\.ddeb$")
        continue()
    endif()
    set(root ${CPACK_TOPLEVEL_DIRECTORY}/dbgsym-repair)
    file(REMOVE_RECURSE ${root})
    execute_process(COMMAND ${DPKG_DEB} --raw-extract ${package} ${root} COMMAND_ERROR_IS_FATAL ANY)

    file(GLOB_RECURSE debug_files LIST_DIRECTORIES false RELATIVE ${root}
         ${root}/usr/lib/debug/*)
    list(SORT debug_files)
    list(TRANSFORM debug_files PREPEND ${root}/ OUTPUT_VARIABLE debug_paths)
    file(CHMOD ${debug_paths} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    execute_process(COMMAND ${MD5SUM} ${debug_files} WORKING_DIRECTORY ${root}
                    OUTPUT_FILE ${root}/DEBIAN/md5sums COMMAND_ERROR_IS_FATAL ANY)

    file(MAKE_DIRECTORY ${root}/usr/share/doc)
    file(CREATE_LINK ${CPACK_PACKAGE_NAME}
         ${root}/usr/share/doc/${CPACK_PACKAGE_NAME}-dbgsym SYMBOLIC)

    set(compression xz)
    if(CPACK_DEBIAN_COMPRESSION_TYPE)
        set(compression ${CPACK_DEBIAN_COMPRESSION_TYPE})
    endif()
    execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Z${compression} --build ${root} ${package}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${root})
endforeach()

# Installation and packaging: headers, the two shared libraries, the tool and its man page, a
# CMake package (find_package(dravretention CONFIG)) and a pkg-config file. The version comes
# from project() alone; it also gives libdravretention its SONAME.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Off on machines that have the platform's own core library: the package then finds that one.
option(DRAV_INSTALL_CORE "Install the core layer (libdravcore.so.6 and dravcore.h)" ON)

set(DRAV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/dravretention)

install(FILES ${PROJECT_SOURCE_DIR}/include/dravretention.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
install(TARGETS dravretention EXPORT dravretentionTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
                NAMELINK_COMPONENT Development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT dravretentionTargets NAMESPACE dravretention::
        DESTINATION ${DRAV_CMAKE_DIR} COMPONENT Development)

# Installed headers reach consumers through INCLUDES DESTINATION (the targets' own include
# directories are for the build tree only).
# The core layer goes into an export set of its own, so that the package can fall back to the
# platform's library when it is not installed from here (see dravretentionConfig.cmake.in).
if(DRAV_INSTALL_CORE)
  install(FILES ${PROJECT_SOURCE_DIR}/include/dravcore.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
  install(TARGETS dravcore EXPORT dravcoreTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
                  NAMELINK_COMPONENT Development
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT dravcoreTargets NAMESPACE dravretention::
          DESTINATION ${DRAV_CMAKE_DIR} COMPONENT Development)
endif()

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/dravretentionConfig.cmake.in
  ${PROJECT_BINARY_DIR}/dravretentionConfig.cmake INSTALL_DESTINATION ${DRAV_CMAKE_DIR})
# One SONAME per major version: any 1.x satisfies a request for 1.y with y <= x.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dravretentionConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/dravretentionConfig.cmake
              ${PROJECT_BINARY_DIR}/dravretentionConfigVersion.cmake
        DESTINATION ${DRAV_CMAKE_DIR} COMPONENT Development)

# pkg-config file. Its paths are filled in at install time, so that `cmake --install --prefix`
# gets a file that names the prefix it was really installed into.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(DRAV_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(DRAV_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(DRAV_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(DRAV_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
install(CODE "
  get_filename_component(DRAV_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  set(DRAV_PC_LIBDIR [[${DRAV_PC_LIBDIR}]])
  set(DRAV_PC_INCLUDEDIR [[${DRAV_PC_INCLUDEDIR}]])
  set(PROJECT_DESCRIPTION [[${PROJECT_DESCRIPTION}]])
  set(PROJECT_VERSION [[${PROJECT_VERSION}]])
  configure_file([[${CMAKE_CURRENT_LIST_DIR}/dravretention.pc.in]]
                 [[${PROJECT_BINARY_DIR}/dravretention.pc]] @ONLY)
" COMPONENT Development)
install(FILES ${PROJECT_BINARY_DIR}/dravretention.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

# The command-line tool (target dravretention-cli, built as `dravretention` from tools/) and
# its man page.
if(DRAV_BUILD_TOOLS)
  install(FILES ${PROJECT_SOURCE_DIR}/man/dravretention.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
endif()

# The library's section-3 pages (man/dravretention*.3 but the Python module's, which its own
# package installs), gathered into the manual tree build/man/man3 with a .so page for each
# further name on a page's NAME line, so that `man FUNCTION` finds the page of its family. The
# man page check (tests/checks/check_man_pages.sh) reads this tree.
file(GLOB drav_man3_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/dravretention*.3)
list(FILTER drav_man3_pages EXCLUDE REGEX "/dravretention-python\\.3$")
file(REMOVE_RECURSE ${PROJECT_BINARY_DIR}/man/man3)
foreach(page IN LISTS drav_man3_pages)
  get_filename_component(page_file ${page} NAME)
  get_filename_component(page_name ${page} NAME_WE)
  configure_file(${page} ${PROJECT_BINARY_DIR}/man/man3/${page_file} COPYONLY)
  file(READ ${page} text)
  if(NOT text MATCHES "\n\\.SH NAME\n([^\n]*) \\\\- ")
    message(FATAL_ERROR "${page}: no NAME line of the form \"name, name \\- what\"")
  endif()
  string(REPLACE ", " ";" names "${CMAKE_MATCH_1}")
  foreach(name IN LISTS names)
    if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "${page}: \"${name}\" on the NAME line is not a C name")
    endif()
    if(NOT name STREQUAL page_name)
      file(WRITE ${PROJECT_BINARY_DIR}/man/man3/${name}.3 ".so man3/${page_file}\n")
    endif()
  endforeach()
endforeach()
install(DIRECTORY ${PROJECT_BINARY_DIR}/man/man3 DESTINATION ${CMAKE_INSTALL_MANDIR}
        COMPONENT Development)
if(DRAV_BUILD_TOOLS)
  # The tool finds the libraries installed beside it, wherever the prefix is.
  set_target_properties(dravretention-cli PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS dravretention-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
endif()

# Both roots made by systemd-tmpfiles at boot (the lock root before another user can make it),
# from PREFIX/lib/tmpfiles.d, which systemd reads for the prefixes /usr and /usr/local.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/dravretention-tmpfiles.conf
        DESTINATION lib/tmpfiles.d RENAME dravretention.conf COMPONENT Runtime)
# The store root at its fixed absolute path (under $DESTDIR when set): the library makes the
# root but never its parent. Off for an unprivileged install into a private prefix.
option(DRAV_INSTALL_STORE_ROOT "Install the store root /usr/drav/etc/dravretention" ON)
if(DRAV_INSTALL_STORE_ROOT)
  install(DIRECTORY DESTINATION /usr/drav/etc/dravretention COMPONENT Runtime
          DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
endif()
# The completion scripts that the tool wrote from its command table (tools/), where each shell
# looks: bash-completion and fish read PREFIX/share for /usr and /usr/local alike; zsh reads
# vendor-completions under /usr and site-functions under /usr/local.
if(TARGET dravretention-cli)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(zsh_dir ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
  else()
    set(zsh_dir ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
  endif()
  set(DRAV_ZSH_COMPLETION_DIR ${zsh_dir} CACHE STRING "Where the zsh completion is installed")
  install(FILES ${DRAV_COMPLETION_DIR}/dravretention
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT Runtime)
  install(FILES ${DRAV_COMPLETION_DIR}/_dravretention DESTINATION ${DRAV_ZSH_COMPLETION_DIR}
          COMPONENT Runtime)
  install(FILES ${DRAV_COMPLETION_DIR}/dravretention.fish
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT Runtime)
endif()

# The integrations, the package dravretention-btrfs (component Btrfs): the scripts that take,
# list and prune btrfs snapshots and prune the pairs of a file (btrfs snapshots and dated backup
# directories), the systemd service and timer templates, and their man page. The services name
# the scripts by their installed path: the shipped units say /usr/libexec/dravretention-btrfs,
# and another prefix or directory is written into the copies that are installed.
set(DRAV_BTRFS_DIR ${CMAKE_INSTALL_LIBEXECDIR}/dravretention-btrfs CACHE STRING
    "Where the btrfs scripts are installed (relative: under the prefix)")
set(DRAV_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
    "Where the systemd units are installed (relative: under the prefix)")
set(drav_btrfs ${PROJECT_SOURCE_DIR}/examples/btrfs)
install(PROGRAMS ${drav_btrfs}/btrfs-snapshot ${drav_btrfs}/btrfs-targets ${drav_btrfs}/btrfs-prune
                 ${drav_btrfs}/btrfs-check ${drav_btrfs}/prune-pairs
        DESTINATION ${DRAV_BTRFS_DIR} COMPONENT Btrfs)
install(CODE "
  if(IS_ABSOLUTE [[${DRAV_BTRFS_DIR}]])
    set(scripts [[${DRAV_BTRFS_DIR}]])
  else()
    get_filename_component(scripts \"\${CMAKE_INSTALL_PREFIX}/${DRAV_BTRFS_DIR}\" ABSOLUTE)
  endif()
  set(from [[${drav_btrfs}]])
  set(to [[${PROJECT_BINARY_DIR}/btrfs]])
  foreach(service dravretention-btrfs@.service dravretention-prune@.service)
    file(READ \"\${from}/\${service}\" unit)
    string(REPLACE /usr/libexec/dravretention-btrfs/ \"\${scripts}/\" unit \"\${unit}\")
    file(WRITE \"\${to}/\${service}\" \"\${unit}\")
  endforeach()
" COMPONENT Btrfs)
install(FILES ${PROJECT_BINARY_DIR}/btrfs/dravretention-btrfs@.service
              ${drav_btrfs}/dravretention-btrfs@.timer
              ${PROJECT_BINARY_DIR}/btrfs/dravretention-prune@.service
              ${drav_btrfs}/dravretention-prune@.timer
        DESTINATION ${DRAV_SYSTEMD_UNIT_DIR} COMPONENT Btrfs)
install(FILES ${PROJECT_SOURCE_DIR}/man/dravretention-btrfs.8
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT Btrfs)

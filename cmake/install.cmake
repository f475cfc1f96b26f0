# What `cmake --install BUILD --prefix P` puts under P: the programs, the
# engine as libkrx.so (SONAME libkrx.so.1) and libkrx.a with its one public
# header, krx.pc and the CMake package krx (find_package(krx) gives krx::krx),
# the manual pages and the bash completions. krx.pc and the package find
# their prefix from where they lie, so the tree can be installed anywhere and
# moved afterwards.
include(CMakePackageConfigHelpers)

install(TARGETS krx trevik-pack trevik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS krx_shared krx_static EXPORT krxTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/engine/core/krx.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# krx.pc: its prefix is the directory that lies as far above the pkgconfig
# directory as the install prefix does.
file(RELATIVE_PATH krx_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
list(TRANSFORM KRX_PRIVATE_LIBS PREPEND "-l" OUTPUT_VARIABLE krx_pc_libs)
list(JOIN krx_pc_libs " " KRX_PC_LIBS_PRIVATE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/krx.pc.in ${PROJECT_BINARY_DIR}/krx.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/krx.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(krx_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/krx)
install(EXPORT krxTargets NAMESPACE krx:: DESTINATION ${krx_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/krxConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/krxConfig.cmake
                              INSTALL_DESTINATION ${krx_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/krxConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/krxConfig.cmake ${PROJECT_BINARY_DIR}/krxConfigVersion.cmake
        DESTINATION ${krx_cmake_dir})

install(FILES ${TREVIK_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/tools/completions/krx
              ${PROJECT_SOURCE_DIR}/tools/completions/trevik-pack
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

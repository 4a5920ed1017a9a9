# The Debian package, quiltrex_VERSION_ARCH.deb, made by CPack from what
# `cmake --install` installs: `cmake --build BUILD_DIR --target package`.
# Its dependencies are the packages of the shared libraries that the
# programs load, as dpkg-shlibdeps (dpkg-dev) finds them. scripts/package
# configures a build folder for it as Debian builds its packages (hardened,
# quiltrex-cli without libpng and zlib inside it).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quiltrex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sprite sheet maker: glues animation frames into one image")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Quiltrex glues the frames of an animation, same-sized BMP, TGA or PNG files,
into one sprite sheet: a vertical or horizontal strip, a near-square grid that
can be grown to power-of-two sizes, or one row per animation. It writes the
sheet as BMP, TGA or PNG, and the frame data that game engines such as Phaser
and PixiJS load.
.
The package holds the window, quiltrex, and the batch command, quiltrex-cli,
which builds the sheets of a project file, skips those whose frames did not
change, and writes depfiles for make, ninja and CMake.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILTREX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_SOURCE_GENERATOR "")

include(CPack)

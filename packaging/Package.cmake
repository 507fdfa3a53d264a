# `make package`: a Debian package of what the install rules install. Its
# library dependencies are read from the programs by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME silbrix)
set(CPACK_PACKAGE_VENDOR Silbrix)
set(CPACK_PACKAGE_CONTACT "Silbrix <info@silbrix.de>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn colour photographs into optimised black-and-white images")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.silbrix.de/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The update check opens the news page in the browser through xdg-open, and
# a system without any font shows the window's texts as empty boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-dejavu-core")
# The extended description only: CPack puts the summary above it as the
# synopsis and indents every line by one space itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Silbrix opens a colour photograph and at once runs a fixed automatic chain
on it: a level stretch per channel, a gray-world white balance, an adaptive
shadow lift, a gray conversion in linear light and a final contrast step.
The result can be refined with contrast, depth, equalize and sharpening
filters, tone curves with presets, resizing, quarter turns and cropping, and
is saved keeping the source's JPEG quality and EXIF data.
.
The package holds the desktop program silbrix and the command-line tool
silbrix-cli, which converts whole folders of photos.")
include(CPack)

# The Windows zip: servoprog.exe with our README and licence, and the
# licences of what the executable carries (hidapi's Windows backend, GCC's
# and MinGW-w64's runtime with winpthreads, CLI11, nlohmann-json).
#   cd BUILD && cpack -G ZIP                  (servoprog-<version>-win64.zip)

install(TARGETS servoprog RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

set(SERVOPROG_LICENSES licenses)
if(SERVOPROG_HIDAPI_SOURCE)
  install(FILES ${SERVOPROG_HIDAPI_SOURCE}/LICENSE.txt ${SERVOPROG_HIDAPI_SOURCE}/LICENSE-bsd.txt
                ${SERVOPROG_HIDAPI_SOURCE}/LICENSE-gpl3.txt ${SERVOPROG_HIDAPI_SOURCE}/LICENSE-orig.txt
          DESTINATION ${SERVOPROG_LICENSES}/hidapi)
endif()
# Debian's copyright files of the packages the runtime and headers come from.
foreach(entry "gcc-mingw-w64-base:gcc-runtime" "mingw-w64-x86-64-dev:mingw-w64-runtime-and-winpthreads"
              "libcli11-dev:CLI11" "nlohmann-json3-dev:nlohmann-json")
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 package)
  list(GET parts 1 name)
  set(copyright /usr/share/doc/${package}/copyright)
  if(EXISTS ${copyright})
    install(FILES ${copyright} DESTINATION ${SERVOPROG_LICENSES} RENAME ${name}.txt)
  else()
    message(WARNING "${copyright} is missing: the zip would lack that licence (scripts/setup-windows.sh installs ${package})")
  endif()
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME servoprog)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "servoprog developers")
set(CPACK_PACKAGE_FILE_NAME servoprog-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
include(CPack)

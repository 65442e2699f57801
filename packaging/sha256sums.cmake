# Run by cpack after it packaged: SHA256SUMS in the folder the packages go
# to, in the form `sha256sum -c SHA256SUMS` checks.
set(lines "")
# The packages cpack made, and the Windows Installer packages beside them.
file(GLOB installers "${CPACK_PACKAGE_DIRECTORY}/*.msi")
list(SORT installers)
foreach(package IN LISTS CPACK_PACKAGE_FILES installers)
  file(SHA256 "${package}" hash)
  get_filename_component(name "${package}" NAME)
  string(APPEND lines "${hash}  ${name}\n")
endforeach()
if(lines)
  file(WRITE "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS" "${lines}")
endif()

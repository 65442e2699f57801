# Run by cpack after it made the Windows zip: beside it, a Windows Installer
# package for each word size whose programs the zip holds
# (dbfseal-VERSION-windows-x64.msi, -x86.msi), made with wixl. Each puts the
# three programs, README.txt, LICENSE.txt and the examples README.txt names
# in Program Files\dbfseal (Program Files (x86) for the 32-bit ones on
# 64-bit Windows), puts that folder at the front of the system PATH, and
# takes both away again on uninstall. A newer package replaces an older
# one of the same word size (their upgrade code is one); an older one is
# refused over a newer.
#
# wixl writes the time it runs and a new package code into the package, and
# the times of the files into its cabinet: the files are given the time
# SOURCE_DATE_EPOCH, wixl and msibuild run at that time (faketime), and the
# package code is derived from the version, so that every build of one
# commit gives the same bytes.
foreach(tool wixl msibuild faketime)
  find_program(DBFSEAL_${tool} ${tool})
  if(NOT DBFSEAL_${tool})
    message(FATAL_ERROR "cpack: the Windows Installer packages need ${tool} "
                        "(apt-get install wixl msitools faketime)")
  endif()
endforeach()
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "cpack: SOURCE_DATE_EPOCH is not set")
endif()
set(at "@${epoch}")
set(version "${CPACK_PACKAGE_VERSION}")
set(namespace 4b1c6a3e-8d0f-5c2a-9e71-3f5d2b8a6c40)

foreach(build IN LISTS CPACK_DBFSEAL_MSI_BUILDS)
  string(REPLACE "|" ";" build "${build}")
  list(GET build 0 folder)
  list(GET build 1 arch)
  if(arch STREQUAL "x64")
    set(MSI_PROGRAM_FILES ProgramFiles64Folder)
    set(MSI_WIN64 yes)
    set(MSI_WORD_SIZE 64-bit)
    set(template "x64;1033")
  else()
    set(MSI_PROGRAM_FILES ProgramFilesFolder)
    set(MSI_WIN64 no)
    set(MSI_WORD_SIZE 32-bit)
    set(template "Intel;1033")
  endif()
  set(MSI_VERSION "${version}")
  string(UUID MSI_UPGRADE_CODE NAMESPACE ${namespace}
         NAME "dbfseal ${arch} upgrade" TYPE SHA1 UPPER)
  string(UUID MSI_COMPONENT_CODE NAMESPACE ${namespace}
         NAME "dbfseal ${arch} programs" TYPE SHA1 UPPER)
  string(UUID MSI_EXAMPLES_CODE NAMESPACE ${namespace}
         NAME "dbfseal ${arch} examples" TYPE SHA1 UPPER)
  string(UUID MSI_PRODUCT_CODE NAMESPACE ${namespace}
         NAME "dbfseal ${version} ${arch} product" TYPE SHA1 UPPER)
  string(UUID package_code NAMESPACE ${namespace}
         NAME "dbfseal ${version} ${arch} package" TYPE SHA1 UPPER)

  set(MSI_STAGE "${CPACK_TOPLEVEL_DIRECTORY}/msi-${arch}")
  file(REMOVE_RECURSE "${MSI_STAGE}")
  file(MAKE_DIRECTORY "${MSI_STAGE}")
  foreach(file dbfseal.exe dbfseal-info.exe dbfseal-mend.exe)
    file(COPY "${folder}/${file}" DESTINATION "${MSI_STAGE}")
  endforeach()
  file(COPY "${CPACK_DBFSEAL_README}" "${CPACK_DBFSEAL_LICENSE}"
       DESTINATION "${MSI_STAGE}")
  file(COPY ${CPACK_DBFSEAL_EXAMPLES} DESTINATION "${MSI_STAGE}/examples")
  file(GLOB_RECURSE staged "${MSI_STAGE}/*")
  execute_process(COMMAND touch -d "${at}" ${staged} COMMAND_ERROR_IS_FATAL ANY)

  configure_file("${CPACK_DBFSEAL_PACKAGING}/dbfseal.wxs.in"
                 "${MSI_STAGE}.wxs" @ONLY)
  set(msi "${CPACK_PACKAGE_DIRECTORY}/dbfseal-${version}-windows-${arch}.msi")
  file(REMOVE "${msi}")
  # wixl takes the files' names relative to the folder it runs in.
  execute_process(
    COMMAND ${DBFSEAL_faketime} "${at}" ${DBFSEAL_wixl} -a ${arch}
            -o "${msi}" "${MSI_STAGE}.wxs"
    WORKING_DIRECTORY "${MSI_STAGE}" COMMAND_ERROR_IS_FATAL ANY)
  # wixl makes no Environment table: the folder goes on PATH through one
  # added here, with the two standard actions that write and remove it.
  execute_process(
    COMMAND ${DBFSEAL_faketime} "${at}" ${DBFSEAL_msibuild} "${msi}"
            -i "${CPACK_DBFSEAL_PACKAGING}/path.idt"
            -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
            -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"
            -s "dbfseal" "The dbfseal authors" "${template}" "{${package_code}}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# Lays out the run-time files beside the executable in the build folder:
# resources/ from the source tree, the themes of src/ui/themes under ui/themes,
# and the two font families taken from Debian's font packages.
set(_runtime ${MARIVELT_RUNTIME_DIR})

file(GLOB_RECURSE _resource_files CONFIGURE_DEPENDS
     RELATIVE ${CMAKE_SOURCE_DIR}/resources ${CMAKE_SOURCE_DIR}/resources/*)
foreach(_file IN LISTS _resource_files)
  configure_file(${CMAKE_SOURCE_DIR}/resources/${_file} ${_runtime}/resources/${_file} COPYONLY)
endforeach()

file(GLOB _theme_files CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/src/ui/themes/*.qss ${CMAKE_SOURCE_DIR}/src/ui/themes/*.json)
foreach(_file IN LISTS _theme_files)
  get_filename_component(_name ${_file} NAME)
  configure_file(${_file} ${_runtime}/ui/themes/${_name} COPYONLY)
endforeach()

set(_font_sources
    /usr/share/fonts/opentype/inter/Inter-Regular.otf
    /usr/share/fonts/opentype/inter/Inter-Medium.otf
    /usr/share/fonts/opentype/inter/Inter-SemiBold.otf
    /usr/share/fonts/opentype/inter/Inter-Bold.otf
    /usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf
    /usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Bold.ttf)
foreach(_font IN LISTS _font_sources)
  if(EXISTS ${_font})
    get_filename_component(_name ${_font} NAME)
    configure_file(${_font} ${_runtime}/resources/fonts/${_name} COPYONLY)
  else()
    message(WARNING "Font not found: ${_font} (install fonts-inter and fonts-jetbrains-mono)")
  endif()
endforeach()
foreach(_licence /usr/share/doc/fonts-inter/copyright /usr/share/doc/fonts-jetbrains-mono/copyright)
  if(EXISTS ${_licence})
    get_filename_component(_pkg ${_licence} DIRECTORY)
    get_filename_component(_pkg ${_pkg} NAME)
    configure_file(${_licence} ${_runtime}/resources/fonts/${_pkg}-LICENSE.txt COPYONLY)
  endif()
endforeach()

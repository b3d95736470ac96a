# The form the deliverables ship in.
#  - A VST3 bundle holds only its binary in its architecture's folder, which hosts scan; the font
#    licence lies in the bundle's Contents/Resources. The standalone program and the VST keep it
#    beside their file.
#  - The Windows standalone program carries the program's icon (drawn by tools/asset-generator) and an
#    application manifest: long paths, per-monitor DPI awareness and the Windows versions it knows.
#    The plug-ins carry a version block of their own (the program's version, the maker, the name).
#  - Windows Release deliverables ship without their symbol tables; a copy of the symbols of each is
#    kept in the build folder's debug-symbols/ for a debugger (objcopy --only-keep-debug).

foreach(format_target IN ITEMS Corvalinthrop_Standalone Corvalinthrop_VST3 Corvalinthrop_VST)
    if(NOT TARGET ${format_target})
        continue()
    endif()
    set(licence_folder "$<TARGET_FILE_DIR:${format_target}>")
    if(format_target STREQUAL "Corvalinthrop_VST3")
        set(licence_folder "$<TARGET_FILE_DIR:${format_target}>/../Resources")
        # A build folder made before the licence moved keeps it beside the binary: it goes.
        add_custom_command(TARGET ${format_target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E rm -f "$<TARGET_FILE_DIR:${format_target}>/WorkSans-OFL.txt"
            VERBATIM)
    endif()
    add_custom_command(TARGET ${format_target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory "${licence_folder}"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${CORVALINTHROP_FONT_LICENCE}" "${licence_folder}/WorkSans-OFL.txt"
        VERBATIM)
endforeach()

if(NOT WIN32)
    return()
endif()

# The icon, drawn by the program's own generator (through the emulator in a cross build).
set(CORVALINTHROP_ICON_FILE "${CMAKE_BINARY_DIR}/generated-assets/windows/app-icon.ico")
add_custom_command(
    OUTPUT "${CORVALINTHROP_ICON_FILE}"
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:corvalinthrop_asset_generator>
            "${CMAKE_BINARY_DIR}/generated-assets/windows" app-icon.ico
    DEPENDS corvalinthrop_asset_generator ${CORVALINTHROP_ASSET_GENERATOR_SOURCES}
    COMMENT "Drawing the program's icon"
    VERBATIM)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CORVALINTHROP_MANIFEST_ARCH x86)
else()
    set(CORVALINTHROP_MANIFEST_ARCH amd64)
endif()
set(CORVALINTHROP_MANIFEST_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(CORVALINTHROP_MANIFEST_FILE "${CMAKE_BINARY_DIR}/windows-resources/Corvalinthrop.manifest")
configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/Corvalinthrop.manifest" "${CORVALINTHROP_MANIFEST_FILE}" @ONLY)
set(CORVALINTHROP_RESOURCE_FILE "${CMAKE_BINARY_DIR}/windows-resources/Corvalinthrop.rc")
configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/Corvalinthrop.rc.in" "${CORVALINTHROP_RESOURCE_FILE}" @ONLY)
set_source_files_properties("${CORVALINTHROP_RESOURCE_FILE}" PROPERTIES
    OBJECT_DEPENDS "${CORVALINTHROP_ICON_FILE};${CORVALINTHROP_MANIFEST_FILE}")
target_sources(Corvalinthrop_Standalone PRIVATE "${CORVALINTHROP_RESOURCE_FILE}")

# The plug-ins' version blocks: the toolkit gives one to the standalone program only.
get_target_property(CORVALINTHROP_COMPANY_NAME Corvalinthrop JUCE_COMPANY_NAME)
foreach(plugin_format IN ITEMS VST3 VST)
    if(plugin_format STREQUAL "VST3")
        set(CORVALINTHROP_PLUGIN_FILE_NAME "Corvalinthrop.vst3")
    else()
        set(CORVALINTHROP_PLUGIN_FILE_NAME "Corvalinthrop.dll")
    endif()
    set(CORVALINTHROP_PLUGIN_DESCRIPTION "Corvalinthrop (${plugin_format})")
    set(version_file "${CMAKE_BINARY_DIR}/windows-resources/Corvalinthrop_${plugin_format}.rc")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/CorvalinthropPluginVersion.rc.in" "${version_file}" @ONLY)
    target_sources(Corvalinthrop_${plugin_format} PRIVATE "${version_file}")
endforeach()

# Release deliverables without their symbol tables. The symbols of each are kept first in
# debug-symbols/ of the build folder, for a debugger to be pointed at.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
    find_program(CORVALINTHROP_WINDOWS_OBJCOPY NAMES ${CORVALINTHROP_WINDOWS_TRIPLE}-objcopy REQUIRED)
    find_program(CORVALINTHROP_WINDOWS_STRIP NAMES ${CORVALINTHROP_WINDOWS_TRIPLE}-strip REQUIRED)
    set(symbols_folder "${CMAKE_BINARY_DIR}/debug-symbols")
    foreach(format_target IN ITEMS Corvalinthrop_Standalone Corvalinthrop_VST3 Corvalinthrop_VST)
        add_custom_command(TARGET ${format_target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E make_directory "${symbols_folder}"
            COMMAND "${CORVALINTHROP_WINDOWS_OBJCOPY}" --only-keep-debug "$<TARGET_FILE:${format_target}>"
                    "${symbols_folder}/$<TARGET_FILE_NAME:${format_target}>.debug"
            COMMAND "${CORVALINTHROP_WINDOWS_STRIP}" --strip-all "$<TARGET_FILE:${format_target}>"
            COMMENT "Stripping $<TARGET_FILE_NAME:${format_target}>"
            VERBATIM)
    endforeach()
endif()

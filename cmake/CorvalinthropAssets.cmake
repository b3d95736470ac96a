# The program's embedded assets: one binary-data target, CorvalinthropAssets (namespace ZKAssets,
# header "ZKAssets.h"), linked into the shared-code library. It holds
#  - the Work Sans font files, fetched by scripts/fetch-fonts into a cache folder outside the checkout;
#  - the pictures drawn by our own generator (tools/asset-generator), written into the build tree.
#
# Adding a picture: draw it in a file of tools/asset-generator/ with ZK_REGISTER_PICTURE (see
# tools/asset-generator/AssetGenerator.h) and append its file name to CORVALINTHROP_GENERATED_PICTURES
# below (one line per picture). In the program it is ZKAssets::<name>, where '.' becomes '_' and other
# characters that are not letters or digits are dropped: "star-icon.png" is ZKAssets::staricon_png
# (size ZKAssets::staricon_pngSize).

set(CORVALINTHROP_GENERATED_PICTURES
    ""
    shell-background.jpg
    close-dark.png
    close-dots.png
    tab-general.png
    tab-engine.png
    back-arrow.png
    chevron.png
    editor-back.png
    editor-undo.png
    editor-redo.png
    list-view.png
    mapper-view.png
    browser-new-folder.png
    browser-options.png
    browser-dots.png
    star-filled.png
    star-outline.png
    login-back.png
    version-prompt-icon.png
    badge-download.png
    badge-update.png
    badge-installed.png
    store-refresh.png
    store-refresh-hover.png
)
list(FILTER CORVALINTHROP_GENERATED_PICTURES EXCLUDE REGEX "^$")

# Fonts ---------------------------------------------------------------------------------------------
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(_zk_cache_root "$ENV{XDG_CACHE_HOME}")
else()
    set(_zk_cache_root "$ENV{HOME}/.cache")
endif()
set(CORVALINTHROP_FONT_DIR "${_zk_cache_root}/corvalinthrop/work-sans-0.4.2"
    CACHE PATH "Folder holding the Work Sans font files (filled by scripts/fetch-fonts)")

set(CORVALINTHROP_FONT_FILES
    "${CORVALINTHROP_FONT_DIR}/WorkSans-Regular.ttf"
    "${CORVALINTHROP_FONT_DIR}/WorkSans-Bold.ttf"
    "${CORVALINTHROP_FONT_DIR}/WorkSans-Light.ttf")
set(CORVALINTHROP_FONT_LICENCE "${CORVALINTHROP_FONT_DIR}/WorkSans-OFL.txt")

set(_zk_fonts_missing FALSE)
foreach(f IN LISTS CORVALINTHROP_FONT_FILES CORVALINTHROP_FONT_LICENCE)
    if(NOT EXISTS "${f}")
        set(_zk_fonts_missing TRUE)
    endif()
endforeach()
if(_zk_fonts_missing)
    message(STATUS "Fetching the Work Sans fonts into ${CORVALINTHROP_FONT_DIR}")
    execute_process(
        COMMAND "${PROJECT_SOURCE_DIR}/scripts/fetch-fonts" "${CORVALINTHROP_FONT_DIR}"
        RESULT_VARIABLE _zk_fetch_result
        OUTPUT_QUIET)
    if(NOT _zk_fetch_result EQUAL 0)
        message(FATAL_ERROR "The Work Sans fonts could not be fetched: run scripts/setup (needs npm)")
    endif()
endif()

# Pictures ------------------------------------------------------------------------------------------
set(CORVALINTHROP_PICTURE_DIR "${CMAKE_BINARY_DIR}/generated-assets")
set(CORVALINTHROP_PICTURE_FILES "")
foreach(name IN LISTS CORVALINTHROP_GENERATED_PICTURES)
    list(APPEND CORVALINTHROP_PICTURE_FILES "${CORVALINTHROP_PICTURE_DIR}/${name}")
endforeach()

file(GLOB CORVALINTHROP_ASSET_GENERATOR_SOURCES CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/tools/asset-generator/*.cpp")
juce_add_console_app(corvalinthrop_asset_generator PRODUCT_NAME "corvalinthrop_asset_generator")
target_sources(corvalinthrop_asset_generator PRIVATE ${CORVALINTHROP_ASSET_GENERATOR_SOURCES})
target_compile_definitions(corvalinthrop_asset_generator PRIVATE
    JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0 JUCE_DISPLAY_SPLASH_SCREEN=0 JUCE_REPORT_APP_USAGE=0)
target_link_libraries(corvalinthrop_asset_generator PRIVATE
    juce::juce_graphics
    juce::juce_recommended_config_flags
    PkgConfig::ZK_CODECS)

if(CORVALINTHROP_PICTURE_FILES)
    add_custom_command(
        OUTPUT ${CORVALINTHROP_PICTURE_FILES}
        # A cross build runs its generator through the emulator (Wine for Windows).
        COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:corvalinthrop_asset_generator>
                "${CORVALINTHROP_PICTURE_DIR}" ${CORVALINTHROP_GENERATED_PICTURES}
        DEPENDS corvalinthrop_asset_generator ${CORVALINTHROP_ASSET_GENERATOR_SOURCES}
        COMMENT "Drawing the program's pictures"
        VERBATIM)
endif()

# JUCE's juce_add_binary_data wants every file present at configure time and rebuilds only when the
# list of names changes; this does the same with juceaide, but follows the files themselves, so that
# pictures drawn at build time and refetched fonts are embedded afresh.
function(corvalinthrop_add_binary_data target namespace header)
    set(files ${ARGN})
    list(LENGTH files count)
    set(folder "${CMAKE_CURRENT_BINARY_DIR}/${target}_binarydata")
    file(MAKE_DIRECTORY "${folder}")
    set(outputs "${folder}/${header}")
    set(sources "")
    foreach(index RANGE 1 ${count})
        list(APPEND sources "${folder}/BinaryData${index}.cpp")
    endforeach()
    list(APPEND outputs ${sources})
    string(REPLACE ";" "\n" listed "${files}")
    file(GENERATE OUTPUT "${folder}/input_file_list" CONTENT "$<JOIN:${files},\n>\n")
    add_custom_command(OUTPUT ${outputs}
        COMMAND juce::juceaide binarydata "${namespace}" "${header}" "${folder}" "${folder}/input_file_list"
        DEPENDS ${files} "${folder}/input_file_list"
        COMMENT "Embedding ${count} asset files"
        VERBATIM)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} INTERFACE "${folder}")
    target_compile_features(${target} PRIVATE cxx_std_17)
endfunction()

corvalinthrop_add_binary_data(CorvalinthropAssets ZKAssets ZKAssets.h
    ${CORVALINTHROP_FONT_FILES} ${CORVALINTHROP_PICTURE_FILES})
set_target_properties(CorvalinthropAssets PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(Corvalinthrop PUBLIC CorvalinthropAssets)

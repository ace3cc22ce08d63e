# The framework's modules compiled once each, into two static libraries: the engine's (core and events)
# and the window's (graphics, data structures, GUI basics) on top of it. The command line links only the
# first, so it never compiles or links a GUI module.

# --- The engine's modules -------------------------------------------------------------------------------
add_library(juce_engine_modules STATIC)
# Linking the module targets privately compiles their sources (and only theirs) into this library.
target_link_libraries(juce_engine_modules
    PRIVATE
        juce::juce_events
    PUBLIC
        juce::juce_recommended_config_flags)
target_compile_definitions(juce_engine_modules
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_STANDALONE_APPLICATION=1
        # Lets tests pump the message loop with runDispatchLoopUntil; it also shapes the GUI module's
        # classes, so it is public and the window's modules are compiled with it too.
        JUCE_MODAL_LOOPS_PERMITTED=1)
# Consumers need the modules' include paths and definitions without compiling the module sources again.
target_include_directories(juce_engine_modules SYSTEM INTERFACE
    $<TARGET_PROPERTY:juce_engine_modules,INCLUDE_DIRECTORIES>)
target_compile_definitions(juce_engine_modules INTERFACE
    $<TARGET_PROPERTY:juce_engine_modules,COMPILE_DEFINITIONS>)
# gcc 12 warns falsely about the framework's listener lists at -O3, in its code and in ours.
target_compile_options(juce_engine_modules PUBLIC $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)
if(WIN32)
    target_link_libraries(juce_engine_modules PUBLIC bootloader_windows_system_libraries)
endif()

# --- The window's modules -------------------------------------------------------------------------------
# Linking juce::juce_gui_basics would compile core and events a second time (its dependencies come with
# their sources), so only these modules' own sources, definitions and libraries are taken.
set(BOOTLOADER_WINDOW_MODULES juce_graphics juce_data_structures juce_gui_basics)
add_library(juce_window_modules STATIC)
foreach(module IN LISTS BOOTLOADER_WINDOW_MODULES)
    get_target_property(module_sources juce::${module} INTERFACE_SOURCES)
    get_target_property(module_definitions juce::${module} INTERFACE_COMPILE_DEFINITIONS)
    get_target_property(module_libraries juce::${module} INTERFACE_LINK_LIBRARIES)
    # The other modules among its libraries come from this library or the engine's.
    list(FILTER module_libraries EXCLUDE REGEX "^(juce::)?juce_(core|events|graphics|data_structures)$")
    target_sources(juce_window_modules PRIVATE ${module_sources})
    target_compile_definitions(juce_window_modules PUBLIC ${module_definitions})
    target_link_libraries(juce_window_modules PUBLIC ${module_libraries})
endforeach()
target_link_libraries(juce_window_modules PUBLIC juce_engine_modules)
if(WIN32)
    target_link_libraries(juce_window_modules PUBLIC bootloader_windows_image_libraries)
else()
    # The image formats the graphics module reads come from the system's libraries.
    target_link_libraries(juce_window_modules PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

# The framework's own code is checked for memory errors but not for undefined behaviour: those checks
# more than double the compile time of its large translation units, and would judge its code, not ours.
if(BOOTLOADER_SANITIZE STREQUAL "address")
    target_compile_options(juce_engine_modules PRIVATE -fno-sanitize=undefined)
    target_compile_options(juce_window_modules PRIVATE -fno-sanitize=undefined)
endif()

# What the Windows program links beyond the framework: hidapi, libpng and libjpeg cross-built into one
# prefix by packaging/windows/build.sh, and the system libraries the framework asks for with MSVC-only
# pragmas, named here for MinGW. Included on Windows builds only.

# The prefix is prepared by the packaging script; a plain configure without it cannot link.
set(BOOTLOADER_WINDOWS_DEPS "" CACHE PATH "Prefix holding the cross-built hidapi, libpng and libjpeg")
if(NOT EXISTS "${BOOTLOADER_WINDOWS_DEPS}/lib/libhidapi.dll.a")
    message(FATAL_ERROR "Windows builds come from packaging/windows/build.sh, which prepares BOOTLOADER_WINDOWS_DEPS")
endif()

# The framework's core and events modules name these in #pragma comment(lib), which MinGW ignores.
add_library(bootloader_windows_system_libraries INTERFACE)
target_link_libraries(bootloader_windows_system_libraries INTERFACE
    uuid wsock32 wininet version ole32 ws2_32 oleaut32 imm32 comdlg32 shlwapi rpcrt4 winmm dxgi
    kernel32 user32 gdi32 winspool shell32 advapi32)

# Debian's framework ships without its bundled image libraries, so the graphics module reads PNG and
# JPEG through the cross-built ones.
find_library(BOOTLOADER_PNG_LIBRARY NAMES png16 png REQUIRED)
find_library(BOOTLOADER_JPEG_LIBRARY NAMES jpeg REQUIRED)
add_library(bootloader_windows_image_libraries INTERFACE)
target_compile_definitions(bootloader_windows_image_libraries INTERFACE
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0)
target_include_directories(bootloader_windows_image_libraries SYSTEM INTERFACE "${BOOTLOADER_WINDOWS_DEPS}/include")
target_link_libraries(bootloader_windows_image_libraries INTERFACE
    ${BOOTLOADER_PNG_LIBRARY} ${BOOTLOADER_JPEG_LIBRARY} z)

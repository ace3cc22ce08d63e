# The program talks USB HID through hidapi, linked as a shared library: on Linux the system's (hidraw
# back end), on Windows the hidapi.dll cross-built into BOOTLOADER_WINDOWS_DEPS. Consumers link
# bootloader_hidapi; HIDAPI_INCLUDE_DIRS serves code that only needs the header (the simulated unit
# stands in for the library in tests).
add_library(bootloader_hidapi INTERFACE)
if(WIN32)
    set(HIDAPI_INCLUDE_DIRS "${BOOTLOADER_WINDOWS_DEPS}/include")
    target_include_directories(bootloader_hidapi SYSTEM INTERFACE ${HIDAPI_INCLUDE_DIRS})
    target_link_libraries(bootloader_hidapi INTERFACE "${BOOTLOADER_WINDOWS_DEPS}/lib/libhidapi.dll.a")
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
    target_link_libraries(bootloader_hidapi INTERFACE PkgConfig::HIDAPI)
endif()

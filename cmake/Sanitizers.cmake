# Optional sanitizer builds of the same sources, each in a build folder of its own
# (tools/ci/sanitizer-tests.sh). Set before any target, so every target is compiled with them.
set(BOOTLOADER_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, address, or thread")
if(BOOTLOADER_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    # The framework unloads the X11 libraries at shutdown, which leaves LeakSanitizer unable to
    # attribute their allocations; keeping them loaded avoids false leak reports.
    add_link_options(-fsanitize=address,undefined
        -Wl,--no-as-needed -lX11 -lXext -lXrandr -lXinerama -lXcursor -lXrender -Wl,--as-needed)
elseif(BOOTLOADER_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

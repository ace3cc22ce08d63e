# Runs the generator into OUT_DIR and compares both images byte for byte with those in COMMITTED_DIR.
# Called as: cmake -DGENERATOR=... -DOUT_DIR=... -DCOMMITTED_DIR=... -P CompareSampleImages.cmake
file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}")

execute_process(COMMAND "${GENERATOR}" "${OUT_DIR}" RESULT_VARIABLE generatorResult)
if(NOT generatorResult EQUAL 0)
    message(FATAL_ERROR "make_sample_images failed: ${generatorResult}")
endif()

foreach(image vemox_DIGI_1_33_AES.hex vemox_FRONT_1_33_AES.hex)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT_DIR}/${image}" "${COMMITTED_DIR}/${image}"
        RESULT_VARIABLE compareResult)
    if(NOT compareResult EQUAL 0)
        message(FATAL_ERROR "${image} differs from the committed copy; regenerate it with make_sample_images")
    endif()
endforeach()

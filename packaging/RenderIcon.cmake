# Renders the icon's drawing (bootloader.mvg) into a square PNG of SIZE pixels at OUT with CONVERT.
# The drawing is passed as text because ImageMagick's default policy refuses to read it from a file.
# Dates are left out of the PNG so the same sources always give the same bytes.
file(READ "${MVG}" drawing)
execute_process(
    COMMAND "${CONVERT}" -size 256x256 xc:none -draw "${drawing}" -resize "${SIZE}x${SIZE}"
            -strip -define png:exclude-chunks=date,time "PNG32:${OUT}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not render ${OUT}")
endif()

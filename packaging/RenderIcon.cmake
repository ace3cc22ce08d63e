# Renders the icon's drawing (bootloader.mvg) into a square PNG of SIZE pixels at OUT with CONVERT.
# The drawing is passed as text because ImageMagick's default policy refuses to read it from a file.
# Dates are left out of the PNG so the same sources always give the same bytes.
# The drawing fills 256 pixels; a larger icon is drawn scaled up rather than enlarged from 256 pixels,
# which would blur its edges.
file(READ "${MVG}" drawing)
set(canvas 256)
if(SIZE GREATER 256)
    math(EXPR factor "(${SIZE} + 255) / 256")
    math(EXPR canvas "256 * ${factor}")
    string(PREPEND drawing "scale ${factor},${factor}\n")
endif()
execute_process(
    COMMAND "${CONVERT}" -size ${canvas}x${canvas} xc:none -draw "${drawing}" -resize "${SIZE}x${SIZE}"
            -strip -define png:exclude-chunks=date,time "PNG32:${OUT}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not render ${OUT}")
endif()
